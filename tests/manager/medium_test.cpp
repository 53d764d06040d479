// Medium records from the watchers and the main thread, and the choice of the
// medium to update from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "manager/quarv_mgr_ids.h"
#include "tests/manager/mgr_test_support.h"

namespace {

using mgrtest::MgrThread;

std::vector<uint8_t> Medium(uint32_t medium, uint32_t kind, const char* mountPoint) {
    OvraMediumInfo info;
    info.medium = medium;
    info.kind = kind;
    std::strncpy(info.mountPoint, mountPoint, sizeof(info.mountPoint) - 1);
    return mgrtest::Bytes(info);
}

struct Fields {
    bool usb;
    uint32_t current;
    uint32_t prioritized;
    uint32_t provisioning;
    std::string mountPoint;
};

Fields Read(MgrThread& t) {
    Fields f;
    t.Run([&](QUARV_Mgr* m) {
        f = {m->m_usbAvailable, m->m_currentMedium, m->m_prioritizedMedium, m->m_provisioningMedium,
             m->m_usbMountPoint};
    });
    return f;
}

class MediumTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mgrtest::FreshCache();
        t.Start();
        sinks.Drain();
    }
    mgrtest::Sinks sinks;
    MgrThread t;
};

TEST_F(MediumTest, StickFromTheInsertWatcherStartsTheUsbDownload) {
    t.Deliver("USBInsertThread", EOVRA_Manager_MediumConnected, Medium(1, 2, "/fs/usb0/"));
    EXPECT_EQ(t.State(), "sDownload");
    const Fields f = Read(t);
    EXPECT_TRUE(f.usb);
    EXPECT_EQ(f.current, MEDIUM_USB);
    EXPECT_EQ(f.mountPoint, "/fs/usb0/");
    const auto sent = sinks.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, EOVRA_Manager_DownloadRequest);
    EXPECT_EQ(sent[0].data, mgrtest::Words({0, 10}));
}

TEST_F(MediumTest, UsbRecordFromAnotherSourceIsRefused) {
    t.Deliver("USBUPDT_MID", EOVRA_Manager_MediumConnected, Medium(1, 2, "/fs/usb0/"));
    t.Deliver("USBRemoveThread", EOVRA_Manager_MediumConnected, Medium(1, 2, "/fs/usb0/"));
    EXPECT_EQ(t.State(), "sIdle");
    EXPECT_FALSE(Read(t).usb);
    EXPECT_TRUE(sinks.Drain().empty());
}

TEST_F(MediumTest, WrongSizedRecordIsRefused) {
    std::vector<uint8_t> shortRecord = Medium(2, 2, "");
    shortRecord.pop_back();
    t.Deliver("USBUPDT_MID", EOVRA_Manager_MediumConnected, shortRecord);
    EXPECT_EQ(Read(t).prioritized, MEDIUM_NONE);
}

TEST_F(MediumTest, UnterminatedMountPointStaysBounded) {
    std::vector<uint8_t> record = Medium(1, 2, "");
    std::memset(record.data() + 8, 'a', 100);
    t.Deliver("USBInsertThread", EOVRA_Manager_MediumConnected, record);
    EXPECT_EQ(Read(t).mountPoint, std::string(99, 'a'));
}

TEST_F(MediumTest, RemovalOfAnotherStickChangesNothing) {
    t.Deliver("USBInsertThread", EOVRA_Manager_MediumConnected, Medium(1, 2, "/fs/usb0/"));
    sinks.Drain();
    t.Deliver("USBRemoveThread", EOVRA_Manager_MediumDisconnected, Medium(1, 2, "/fs/usb1/"));
    EXPECT_TRUE(Read(t).usb);
    t.Deliver("USBRemoveThread", EOVRA_Manager_MediumDisconnected, Medium(1, 2, "/fs/usb0/"));
    const Fields f = Read(t);
    EXPECT_FALSE(f.usb);
    EXPECT_EQ(f.mountPoint, "Invalid Mount Point");
}

TEST_F(MediumTest, EjectWhileWaitingForAResourceReleaseFailsTheDownload) {
    t.Deliver("USBInsertThread", EOVRA_Manager_MediumConnected, Medium(1, 2, "/fs/usb0/"));
    t.Deliver("InstallThread", EOVRA_Manager_WaitforResourceReleaseResponse, mgrtest::Words({6}));
    sinks.Drain();
    t.Deliver("USBRemoveThread", EOVRA_Manager_MediumDisconnected, Medium(1, 2, "/fs/usb0/"));
    EXPECT_EQ(t.State(), "sIdle");
    bool releaseAsked = false;
    t.Run([&](QUARV_Mgr* m) { releaseAsked = m->m_waitMapRelease || m->m_waitNavVoiceRelease; });
    EXPECT_FALSE(releaseAsked);
}

TEST_F(MediumTest, MapReleaseAnswerIsHandedOnOnce) {
    t.Deliver("USBInsertThread", EOVRA_Manager_MediumConnected, Medium(1, 2, "/fs/usb0/"));
    t.Deliver("InstallThread", EOVRA_Manager_WaitforResourceReleaseResponse, mgrtest::Words({6}));
    sinks.Drain();
    t.Deliver("USBUPDT_MID", EOVRA_Manager_ResourceReleaseResponse_NavVoice);
    EXPECT_TRUE(sinks.Drain().empty());
    t.Deliver("USBUPDT_MID", EOVRA_Manager_ResourceReleaseResponse_Map);
    t.Deliver("USBUPDT_MID", EOVRA_Manager_ResourceReleaseResponse_Map);
    const auto sent = sinks.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, EOVRA_Installer_SetResourceReleaseResponse);
    EXPECT_EQ(sent[0].data, mgrtest::Words({0, 6}));
}

TEST_F(MediumTest, ProvisioningStickOverridesTheMedium) {
    t.Deliver("USBInsertThread", EOVRA_Manager_MediumConnected, Medium(1, 1, "/fs/usb0/"));
    EXPECT_EQ(t.State(), "sDownload");
    const auto sent = sinks.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, mgrtest::Words({1, 10}));
}

TEST_F(MediumTest, LastMediumGoneLeavesNothingPrioritised) {
    t.Deliver("USBUPDT_MID", EOVRA_Manager_MediumConnected, Medium(3, 2, ""));
    EXPECT_EQ(Read(t).prioritized, MEDIUM_TETHRA);
    t.Deliver("USBUPDT_MID", EOVRA_Manager_MediumDisconnected, Medium(3, 2, ""));
    const Fields f = Read(t);
    EXPECT_EQ(f.prioritized, MEDIUM_NONE);
    EXPECT_EQ(f.current, MEDIUM_NONE);
}

}  // namespace
