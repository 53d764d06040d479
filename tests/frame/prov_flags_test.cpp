// Provisioning accessors on the unit's provisioning store at the end of "/dev/hd0".
#include <gtest/gtest.h>

#include <string>

#include "frame/ovra_prov_flags.h"
#include "platform/kxlog.h"
#include "tests/common/test_files.h"
#include "tests/platform/unitroot_support.h"
#include "vehicle_data/ovra_dps.h"

namespace {

constexpr size_t kDeviceBytes = 2 * 1024 * 1024;

// Offset of an item on the device.
size_t DeviceOffset(uint32_t id) {
    uint32_t length = 0;
    uint64_t offset = 0;
    EXPECT_EQ(ovra_dps_item_location(id, &length, &offset), 0);
    // An item's offset counts from the start of the store, and the store fills the last
    // kDpsStoreBytes of the device.
    return kDeviceBytes - kDpsStoreBytes + offset;
}

// Put() changes the image in memory, Store() writes the whole image to the device file, and At()
// reads that file again, so it sees what the accessors wrote.
class ProvFlags : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        device_.assign(kDeviceBytes, '\0');
    }
    void Put(uint32_t id, const std::string& bytes) {
        // As many bytes go as come in, so the image keeps its size and the other items keep their
        // places.
        device_.replace(DeviceOffset(id), bytes.size(), bytes);
    }
    void Store() { qel_test::WriteFile(kDpsDevice, device_); }
    char At(uint32_t id) const { return qel_test::ReadFile(kDpsDevice).at(DeviceOffset(id)); }

    std::string device_;
};

TEST_F(ProvFlags, ReadsTheStoredBytesAndTheEsn) {
    Put(DPS_ITEM_PROV_FLAG, "\x01");
    Put(DPS_ITEM_PROV_STATE, "\x01");
    Put(DPS_ITEM_ESN, "AB123456");
    Store();
    uint8_t value = 0;
    EXPECT_EQ(OVRA_Read_ProvFlag(&value), 0);
    EXPECT_EQ(value, 1);
    // The Get accessors return the value itself, the Read ones a status with the value in an out
    // parameter.
    EXPECT_EQ(OVRA_Get_ProvFlag(), 1);
    EXPECT_EQ(OVRA_Get_ProvState(), 1);
    EXPECT_EQ(OVRA_Get_ESN_DPS(), "AB123456");
}

TEST_F(ProvFlags, WritesReachTheDevice) {
    Store();
    EXPECT_EQ(OVRA_Set_ProvFlag(1), 0);
    EXPECT_EQ(OVRA_Set_ProvState(1), 0);
    EXPECT_EQ(At(DPS_ITEM_PROV_FLAG), 1);
    EXPECT_EQ(At(DPS_ITEM_PROV_STATE), 1);
}

TEST_F(ProvFlags, CheckAndSetMovesAStoredZeroOnOnly) {
    Store();
    OVRA_CheckAndSet_ProvState();
    EXPECT_EQ(At(DPS_ITEM_PROV_STATE), 1);

    // The image in memory still holds 0 here; the 1 from the first half is in the device file
    // until Store() overwrites it.
    Put(DPS_ITEM_PROV_STATE, "\x02");
    Store();
    OVRA_CheckAndSet_ProvState();
    EXPECT_EQ(At(DPS_ITEM_PROV_STATE), 2);
}

// A device too small to hold the store can't be read: failure is told apart
// from a stored 0, and nothing is written behind a failed read.
TEST_F(ProvFlags, FailedReadIsToldApartFromZeroAndWritesNothing) {
    qel_test::WriteFile(kDpsDevice, std::string(4096, '\0'));
    uint8_t value = 0xAA;
    EXPECT_EQ(OVRA_Read_ProvFlag(&value), -2);
    EXPECT_EQ(OVRA_Read_ProvState(&value), -2);
    // With no status to return, the Get accessors show a failed read as 0 or as an empty string.
    EXPECT_EQ(OVRA_Get_ProvFlag(), 0);
    EXPECT_EQ(OVRA_Get_ProvState(), 0);
    EXPECT_EQ(OVRA_Get_ESN_DPS(), "");

    qel::LogCapture log;
    OVRA_CheckAndSet_ProvState();
    // The missing log line and the unchanged file together show that the check stopped after the
    // failed read.
    EXPECT_FALSE(log.Contains("After checking for CU"));
    EXPECT_EQ(qel_test::ReadFile(kDpsDevice), std::string(4096, '\0'));
    EXPECT_EQ(OVRA_Set_ProvFlag(1), -2);
    EXPECT_EQ(OVRA_Set_ProvState(1), -2);
}

}  // namespace
