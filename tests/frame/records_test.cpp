// The stored form of the progress records: sizes, offsets and the bytes of a
// fresh record, which the persistence service keeps across versions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/ovra_records.h"

namespace {

// Copies the record's memory as it lies, padding included, so T must be trivially copyable.
template <class T>
std::vector<uint8_t> Bytes(const T& record) {
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &record, sizeof(T));
    return out;
}

TEST(RecordsTest, SizesAreTheStoredOnes) {
    // A record already in storage has the old length, so a field added to one of these types must
    // not change its size.
    EXPECT_EQ(sizeof(OVRA_PersistData), 216u);
    EXPECT_EQ(sizeof(OVRA_TransSession), 508u);
    EXPECT_EQ(sizeof(OVRA_InstallSession), 508u);
    EXPECT_EQ(sizeof(OVRA_SystemDate), 10u);
    EXPECT_EQ(sizeof(OVRA_SessionStatus), 40u);
    EXPECT_EQ(sizeof(uint64_t), 8u);  // the ignition count record
}

TEST(RecordsTest, FreshUpdateStateMeansNoUpdate) {
    const std::vector<uint8_t> b = Bytes(OVRA_PersistData());
    // All 216 bytes are compared, so a padding byte or a new field that is not zero in a fresh
    // record fails here too.
    std::vector<uint8_t> expected(216, 0);
    expected[0] = 5;   // reserved word
    expected[4] = 11;  // update type: none
    EXPECT_EQ(b, expected);
}

TEST(RecordsTest, FieldsSitAtTheirStoredOffsets) {
    OVRA_PersistData d;
    // Clearing the constructor's defaults leaves the byte under test as the one that is not zero.
    // The cast to void* tells the compiler that overwriting a class object this way is intended.
    std::memset(static_cast<void*>(&d), 0, sizeof(d));
    struct Case {
        uint8_t* field;
        size_t offset;
    };
    // First and last elements pin the array lengths as well: pkg_copied starts at 113 and
    // pkg_validated[9] is at 132, so pkg_validated starts at 123, ten bytes on, and pkg_installed
    // follows at 133.
    const Case cases[] = {
        {&d.LST_Validation, 108},
        {&d.LST_Parse, 109},
        {&d.Copy_to_cache_flag, 110},
        {&d.Version_Validation_Flag, 111},
        {&d.Install_flag, 112},
        {&d.pkg_copied[0], 113},
        {&d.pkg_validated[9], 132},
        {&d.pkg_installed[0], 133},
        {&d.Wifi_Conn_Timeout_Flag, 143},
        {&d.Wifi_Rx_Error_Limit_Flag, 145},
        {&d.ObjSessionStatus.WiFi_connected, 160},
        {&d.ObjSessionStatus.Binary_Download_Failure, 172},
        {&d.ObjSessionStatus.WCU_Success_Post_DIL, 174},
        {&d.WakeUp_flag, 204},
        {&d.lst_silent_install, 205},
        {&d.bstart_2ndPartofMap, 208},
    };
    // The field is set back to 0 after its check, so a marker can't be mistaken for that of the
    // next case.
    for (const Case& c : cases) {
        *c.field = 0xA5;
        const std::vector<uint8_t> b = Bytes(d);
        EXPECT_EQ(b[c.offset], 0xA5) << "offset " << c.offset;
        *c.field = 0;
    }
    // Wider fields are checked at both ends: the word takes bytes 148 to 151 with 0x04 first, the
    // 64-bit total bytes 192 to 199 with 0x88 first.
    d.prov_reboot_retry_count = 0x01020304;
    d.ObjSessionStatus.total = 0x1122334455667788ull;
    d.automatic_update_flag = 1;
    const std::vector<uint8_t> b = Bytes(d);
    EXPECT_EQ(b[148], 0x04);  // little-endian
    EXPECT_EQ(b[151], 0x01);
    EXPECT_EQ(b[192], 0x88);
    EXPECT_EQ(b[199], 0x11);
    EXPECT_EQ(b[200], 1);
}

TEST(RecordsTest, FreshSessionsAreInModeNoneWithEmptyPaths) {
    for (const std::vector<uint8_t>& b :
         {Bytes(OVRA_TransSession()), Bytes(OVRA_InstallSession())}) {
        std::vector<uint8_t> expected(508, 0);
        // The mode field starts at byte 4, and its value for none is 5.
        expected[4] = 5;
        EXPECT_EQ(b, expected);
    }
    OVRA_TransSession t;
    std::memset(static_cast<void*>(&t), 0, sizeof(t));
    t.phase_installed = 1;
    std::strcpy(t.path, "/fs/images/ovra_cache/install.lst");
    const std::vector<uint8_t> b = Bytes(t);
    EXPECT_EQ(b[2], 1);
    // The path has 33 characters, so the comparison stops just before its terminator.
    EXPECT_EQ(std::memcmp(&b[8], "/fs/images/ovra_cache/install.lst", 33), 0);
}

TEST(RecordsTest, FreshDateIsYear1900) {
    const std::vector<uint8_t> b = Bytes(OVRA_SystemDate());
    // 1900 is 0x076C, stored low byte first as 0x6C, 0x07.
    const std::vector<uint8_t> expected = {0x6C, 0x07, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(b, expected);
    OVRA_SystemDate d;
    d.trigger_cons_updt_next_cycle = 1;
    EXPECT_EQ(Bytes(d)[8], 1);
}

TEST(RecordsTest, PublishedRecordsHaveTheirSizes) {
    EXPECT_EQ(sizeof(OVRA_LastUpdateCheck), 400u);
    EXPECT_EQ(sizeof(OVRA_LumoPIds), 8u);
    const OVRA_LumoPIds ids;
    EXPECT_EQ(ids.module_id, 0u);
    EXPECT_EQ(ids.server_id, 2u);
    // Four pointers and nothing else, so the size follows the pointer width of the build.
    EXPECT_EQ(sizeof(OvraPersistentObjects), 4 * sizeof(void*));
}

}  // namespace
