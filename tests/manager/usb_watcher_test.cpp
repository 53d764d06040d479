// What the USB watchers take from the mount and eject notifications.
#include "manager/usb_watcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct MountCase {
    const char* record;
    bool reported;
    const char* mountPoint;
};

TEST(UsbWatcher, MountRecordGivesTheWholeMountPoint) {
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
        std::string mp;
        EXPECT_EQ(OVRA_ParseMountRecord(c.record, std::strlen(c.record), &mp), c.reported)
            << c.record;
        if (c.reported) {
            EXPECT_EQ(mp, c.mountPoint) << c.record;
        }
    }
}

TEST(UsbWatcher, RecordIsReadOnlyWithinItsLength) {
    const char record[] = "@umass0\nmount::/fs/usb0\n";
    std::string mp;
    // Cut before the value: no mount point, however the bytes beyond continue.
    EXPECT_FALSE(OVRA_ParseMountRecord(record, 12, &mp));
    EXPECT_TRUE(OVRA_ParseMountRecord(record, sizeof(record) - 1, &mp));
}

struct EjectCase {
    const char* ejected;
    const char* inUse;
    bool matches;
};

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

TEST(UsbWatcher, MountPointIsPublishedWholeAndCleared) {
    OVRA_SetUsbMountPoint("/fs/usb10/");
    EXPECT_EQ(OVRA_GetUsbMountPoint(), "/fs/usb10/");
    EXPECT_STREQ(usb_mnt, "/fs/usb10/");
    OVRA_SetUsbMountPoint("");
    EXPECT_EQ(OVRA_GetUsbMountPoint(), "");
}

}  // namespace
