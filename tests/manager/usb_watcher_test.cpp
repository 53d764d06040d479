// What the USB watchers take from the mount and eject notifications.
#include "manager/usb_watcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/ovra_medium_info.h"
#include "frame/ovra_msg_ids.h"
#include "frame/ovra_prov_flags.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "platform/mc_inbox.h"
#include "tests/common/test_files.h"
#include "tests/platform/unitroot_support.h"
#include "vehicle_data/ovra_dps.h"

namespace {

// One row of the table: the raw notification text, whether the parser should accept it, and the
// path it should hand back, which is compared only when reported is true.
struct MountCase {
    const char* record;
    bool reported;
    const char* mountPoint;
};

// The value of the mount:: line ends at a line break, with or without a carriage return, or at the
// end of the record, and the result carries exactly one trailing slash. Other lines in the record
// are skipped. A path that doesn't begin with /fs/usb, or that climbs out with "..", is refused.
TEST(UsbWatcher, MountRecordGivesTheWholeMountPoint) {
    // The path is 7 + 100 = 107 characters long. It must be refused as a whole, because a
    // shortened mount point would name a different directory.
    const std::string tooLong = "@umass0\nmount::/fs/usb" + std::string(100, 'x') + "\n";
    const MountCase cases[] = {
        {"@umass0\nmount::/fs/usb0\n", true, "/fs/usb0/"},
        {"@umass1\nmount::/fs/usb10\n", true, "/fs/usb10/"},
        {"@umass1\nmount::/fs/usb10/\n", true, "/fs/usb10/"},
        {"@umass0\nmount::/fs/usb0", true, "/fs/usb0/"},
        {"@umass0\r\nmount::/fs/usb0\r\n", true, "/fs/usb0/"},
        {"@umass0\nfs_type::vfat\nmount::/fs/usb0\nlabel::X\n", true, "/fs/usb0/"},
        {"@sd0\nmount::/fs/sd0\n", false, ""},
        {"@x\nmount::/tmp/fs/usb0\n", false, ""},
        {"@x\nmount::/fs/usb0/../../etc\n", false, ""},
        {"@umass0\nlabel::nothing\n", false, ""},
        {"", false, ""},
        {tooLong.c_str(), false, ""},
    };
    for (const MountCase& c : cases) {
        // A fresh string for each row keeps a path from an earlier row from satisfying a later
        // one.
        std::string mp;
        EXPECT_EQ(OVRA_ParseMountRecord(c.record, std::strlen(c.record), &mp), c.reported)
            << c.record;
        if (c.reported) {
            EXPECT_EQ(mp, c.mountPoint) << c.record;
        }
    }
}

// The parser gets a pointer and a length, so it must not rely on a terminating zero. The first
// line takes 8 bytes, so a length of 12 ends after "moun", although the full text follows in
// memory.
TEST(UsbWatcher, RecordIsReadOnlyWithinItsLength) {
    const char record[] = "@umass0\nmount::/fs/usb0\n";
    std::string mp;
    // Cut before the value: no mount point, however the bytes beyond continue.
    EXPECT_FALSE(OVRA_ParseMountRecord(record, 12, &mp));
    EXPECT_TRUE(OVRA_ParseMountRecord(record, sizeof(record) - 1, &mp));
}

// A pair of paths, the ejected one as notified and the one in use as stored, with the expected
// verdict.
struct EjectCase {
    const char* ejected;
    const char* inUse;
    bool matches;
};

// The ejected path may come with or without the trailing slash or with a newline, while the one in
// use is stored with the slash. The paths must agree as a whole: a prefix comparison would let
// /fs/usb1 and /fs/usb10 match. With no stick in use nothing matches, not even an empty ejected
// path.
TEST(UsbWatcher, EjectMatchesOnlyTheStickInUse) {
    const EjectCase cases[] = {
        {"/fs/usb0", "/fs/usb0/", true},   {"/fs/usb0/", "/fs/usb0/", true},
        {"/fs/usb0\n", "/fs/usb0/", true}, {"/fs/usb1", "/fs/usb0/", false},
        {"/fs/usb10", "/fs/usb1/", false}, {"/fs/usb1", "/fs/usb10/", false},
        {"/fs/usb0", "", false},           {"", "", false},
        {"/fs/sd0", "/fs/usb0/", false},
    };
    for (const EjectCase& c : cases) {
        EXPECT_EQ(OVRA_EjectMatches(c.ejected, std::strlen(c.ejected), c.inUse), c.matches)
            << c.ejected << " vs " << c.inUse;
    }
}

// The setter feeds two views, the getter and the global C string usb_mnt, and both must show the
// same path. An empty string means that no stick is mounted.
TEST(UsbWatcher, MountPointIsPublishedWholeAndCleared) {
    OVRA_SetUsbMountPoint("/fs/usb10/");
    EXPECT_EQ(OVRA_GetUsbMountPoint(), "/fs/usb10/");
    EXPECT_STREQ(usb_mnt, "/fs/usb10/");
    OVRA_SetUsbMountPoint("");
    EXPECT_EQ(OVRA_GetUsbMountPoint(), "");
}

// The VIN manifest is looked for only on a unit whose provisioning state reads 0:
// a store that can't be read counts as provisioned, as everywhere in the frame.
TEST(UsbWatcher, VinManifestNeedsAStateReadAsUnprovisioned) {
    QUARV_REQUIRE_UNITROOT();
    namespace fs = std::filesystem;
    const std::string vin = "1HGCM82633A004352";
    const std::string stick = "/tmp/vin_stick/";
    fs::create_directories(stick);
    qel_test::WriteFile(stick + vin + ".lst", "[LUMOGen3.0_ALL]\n");
    // vindata is a global that outlives this test, so its bytes are kept here and put back by
    // Restore.
    char keptVin[sizeof(vindata)];
    std::memcpy(keptVin, vindata, sizeof(vindata));
    qel::CopyBounded(vindata, vin.c_str());
    uint8_t keptState = 0;
    // The state has to be read before the store is moved aside, as it can't be read afterwards.
    ASSERT_EQ(OVRA_Read_ProvState(&keptState), 0);
    const std::string aside = std::string(kDpsDevice) + ".aside";
    fs::rename(kDpsDevice, aside);
    // Puts things back even when an ASSERT leaves the test early. On the normal path the device is
    // already back in place, so the rename in the destructor fails; the error_code form keeps that
    // from throwing.
    struct Restore {
        std::string aside;
        char* vin;
        const char* kept;
        ~Restore() {
            std::error_code ec;
            fs::rename(aside, kDpsDevice, ec);
            std::memcpy(vin, kept, sizeof(vindata));
            fs::remove_all("/tmp/vin_stick", ec);
        }
    } restore{aside, vindata, keptVin};

    uint32_t kind = 0;
    std::string name;
    EXPECT_EQ(OVRA_FindUsbDirective(stick, &kind, &name), -2) << "an unreadable store";

    fs::rename(aside, kDpsDevice);
    // State 0 finds the manifest and state 1 gives -2, the same answer as the unreadable store.
    // The name comes back without the stick's directory.
    for (const uint8_t state : {0, 1}) {
        ASSERT_EQ(OVRA_Set_ProvState(state), 0);
        kind = 0;
        name.clear();
        EXPECT_EQ(OVRA_FindUsbDirective(stick, &kind, &name), state == 0 ? 0 : -2) << int(state);
        if (state == 0) {
            EXPECT_EQ(kind, OVRA_MEDIUM_KIND_PROVISIONING);
            EXPECT_EQ(name, vin + ".lst");
        }
    }
    ASSERT_EQ(OVRA_Set_ProvState(keptState), 0);
}

// A report the manager can't get is given up after a few attempts: the stick is
// not left "in use", so the next mount change is read; the removal frees the
// watcher as well. Each give-up is logged once.
TEST(UsbWatcher, ReportsAreRetriedBoundedAndAGiveUpFreesTheWatcher) {
    QUARV_REQUIRE_UNITROOT();
    // Counts the captured lines that report a give-up, so that a repeated message shows up as 2
    // instead of passing.
    auto gaveUp = [](const qel::LogCapture& log) {
        int n = 0;
        for (const std::string& line : log.Lines()) {
            n += line.find("after 5 attempts") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    {
        qel::LogCapture log;
        EXPECT_FALSE(OVRA_AnnounceStick("/fs/usb0/", OVRA_MEDIUM_KIND_UPDATE));
        EXPECT_EQ(usb_directive_found.load(), 0u);
        EXPECT_EQ(OVRA_GetUsbMountPoint(), "");
        EXPECT_EQ(gaveUp(log), 1);
    }
    {
        // Opening the inbox under the manager's name gives the report a receiver. It closes at the
        // end of this block, so the removal further down can't be delivered.
        eQelStatus st = 0;
        std::unique_ptr<qel::Inbox> manager = qel::Inbox::Open("OvraMgrThread", &st);
        ASSERT_NE(manager, nullptr);
        EXPECT_TRUE(OVRA_AnnounceStick("/fs/usb0/", OVRA_MEDIUM_KIND_UPDATE));
        // The flag and the mount point stay set after this block; they are the state that the
        // removal has to clear.
        EXPECT_EQ(usb_directive_found.load(), 1u);
        EXPECT_EQ(OVRA_GetUsbMountPoint(), "/fs/usb0/");
        qel::Message m;
        // The deadline turns a missing message into a failure after 5 seconds.
        ASSERT_TRUE(
            manager->PopUntil(std::chrono::steady_clock::now() + std::chrono::seconds(5), &m));
        EXPECT_EQ(m.command, static_cast<uint32_t>(EOVRA_Manager_MediumConnected));
        EXPECT_EQ(m.source, "USBInsertThread");
        ASSERT_EQ(m.data.size(), sizeof(OvraMediumInfo));
        OvraMediumInfo info;
        std::memcpy(&info, m.data.data(), sizeof(info));
        EXPECT_EQ(info.medium, static_cast<uint32_t>(MEDIUM_USB));
        EXPECT_STREQ(info.mountPoint, "/fs/usb0/");
    }
    qel::LogCapture log;
    EXPECT_FALSE(OVRA_AnnounceStickRemoved("/fs/usb0/"));
    EXPECT_EQ(usb_directive_found.load(), 0u);
    EXPECT_EQ(OVRA_GetUsbMountPoint(), "");
    EXPECT_EQ(gaveUp(log), 1);
}

}  // namespace
