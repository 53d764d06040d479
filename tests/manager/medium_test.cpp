// Medium records from the watchers and the main thread, and the choice of the
// medium to update from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "manager/quarv_mgr_ids.h"
#include "tests/manager/mgr_test_support.h"

namespace {

using mgrtest::MgrThread;

// Builds a record as the watchers send it. In the tests below medium 1 comes out as MEDIUM_USB and
// 3 as MEDIUM_TETHRA, while kind 1 marks a provisioning medium and kind 2 an ordinary one.
std::vector<uint8_t> Medium(uint32_t medium, uint32_t kind, const char* mountPoint) {
    OvraMediumInfo info;
    info.medium = medium;
    info.kind = kind;
    // Copies at most one byte less than the field holds, which leaves the last byte for the
    // terminator.
    std::strncpy(info.mountPoint, mountPoint, sizeof(info.mountPoint) - 1);
    return mgrtest::Bytes(info);
}

// A copy of the manager's medium fields that the test thread can check at leisure.
struct Fields {
    bool usb;
    uint32_t current;
    uint32_t prioritized;
    uint32_t provisioning;
    std::string mountPoint;
};

// Takes all fields in one job on the manager thread, so they belong to the same moment and no
// handler runs in between.
Fields Read(MgrThread& t) {
    Fields f;
    t.Run([&](QUARV_Mgr* m) {
        // The values are matched to Fields by position alone, so a change of order there has to be
        // repeated here.
        f = {m->m_usbAvailable, m->m_currentMedium, m->m_prioritizedMedium, m->m_provisioningMedium,
             m->m_usbMountPoint};
    });
    return f;
}

// Each test gets a new manager in idle with no medium known, and the sinks are open before it
// starts.
class MediumTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mgrtest::FreshCache();
        t.Start();
        // The start may have sent messages of its own; they must not count in the tests.
        sinks.Drain();
    }
    mgrtest::Sinks sinks;
    MgrThread t;
};

// Follows one record all the way: it sets the USB fields, switches the medium and asks for the
// download. The request's first word is 0 for a USB update.
TEST_F(MediumTest, StickFromTheInsertWatcherStartsTheUsbDownload) {
    t.Deliver("USBInsertThread", EOVRA_Manager_MediumConnected, Medium(1, 2, "/fs/usb0/"));
    EXPECT_EQ(t.State(), "sDownload");
    const Fields f = Read(t);
    EXPECT_TRUE(f.usb);
    EXPECT_EQ(f.current, MEDIUM_USB);
    EXPECT_EQ(f.mountPoint, "/fs/usb0/");
    const auto sent = sinks.Drain();
    // The drain covers all sinks, so this also shows that no other queue was sent anything.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, EOVRA_Manager_DownloadRequest);
    EXPECT_EQ(sent[0].data, mgrtest::Words({0, 10}));
}

// The same record that starts a download from USBInsertThread is ignored from two other senders,
// one of them the sender that may report the other media. The source is thus part of the check,
// not just the content.
TEST_F(MediumTest, UsbRecordFromAnotherSourceIsRefused) {
    t.Deliver("USBUPDT_MID", EOVRA_Manager_MediumConnected, Medium(1, 2, "/fs/usb0/"));
    t.Deliver("USBRemoveThread", EOVRA_Manager_MediumConnected, Medium(1, 2, "/fs/usb0/"));
    EXPECT_EQ(t.State(), "sIdle");
    EXPECT_FALSE(Read(t).usb);
    EXPECT_TRUE(sinks.Drain().empty());
}

TEST_F(MediumTest, WrongSizedRecordIsRefused) {
    // A record that would otherwise be accepted, one byte short. Only its size can be the cause of
    // the refusal.
    std::vector<uint8_t> shortRecord = Medium(2, 2, "");
    shortRecord.pop_back();
    t.Deliver("USBUPDT_MID", EOVRA_Manager_MediumConnected, shortRecord);
    EXPECT_EQ(Read(t).prioritized, MEDIUM_NONE);
}

// Overwrites the mount point with 100 letters and no terminator. The manager keeps 99 of them, so
// its copy ends inside the field instead of running on into what follows.
TEST_F(MediumTest, UnterminatedMountPointStaysBounded) {
    std::vector<uint8_t> record = Medium(1, 2, "");
    // Offset 8 skips the two 32-bit words for medium and kind, so those stay valid.
    std::memset(record.data() + 8, 'a', 100);
    t.Deliver("USBInsertThread", EOVRA_Manager_MediumConnected, record);
    EXPECT_EQ(Read(t).mountPoint, std::string(99, 'a'));
}

// A removal is matched by mount point: /fs/usb1/ is not the stick in use and changes nothing,
// /fs/usb0/ is. Afterwards the stored path is replaced by a fixed text, not left empty.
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

// While a release is awaited, pulling the stick brings the machine to idle at once, with no
// failure report from the install thread. Both wait flags must be down, or a late release answer
// would be passed on for a download that no longer exists.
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

// The request with 6 waits for the map, so the navigation voice answer is not passed on. The first
// map answer goes to the install thread and ends the wait; the second then finds nothing waiting.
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
    // The 0 stands for the USB update and the 6 is repeated from the install thread's own request.
    EXPECT_EQ(sent[0].data, mgrtest::Words({0, 6}));
}

// Kind 1 changes the request's first word: a provisioning stick gives {1, 10} where an ordinary
// one gives {0, 10}.
TEST_F(MediumTest, ProvisioningStickOverridesTheMedium) {
    t.Deliver("USBInsertThread", EOVRA_Manager_MediumConnected, Medium(1, 1, "/fs/usb0/"));
    EXPECT_EQ(t.State(), "sDownload");
    const auto sent = sinks.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, mgrtest::Words({1, 10}));
}

// With its only medium gone the manager must fall back to MEDIUM_NONE in both fields, or a later
// switch would pick a medium that is no longer there.
TEST_F(MediumTest, LastMediumGoneLeavesNothingPrioritised) {
    t.Deliver("USBUPDT_MID", EOVRA_Manager_MediumConnected, Medium(3, 2, ""));
    EXPECT_EQ(Read(t).prioritized, MEDIUM_TETHRA);
    t.Deliver("USBUPDT_MID", EOVRA_Manager_MediumDisconnected, Medium(3, 2, ""));
    const Fields f = Read(t);
    EXPECT_EQ(f.prioritized, MEDIUM_NONE);
    EXPECT_EQ(f.current, MEDIUM_NONE);
}

// The commands that reached `queue`.
std::vector<uint32_t> CommandsTo(const std::vector<mgrtest::Sent>& sent, const std::string& queue) {
    // Works on a list already drained, so one drain can be checked for several queues. The order
    // of arrival within the queue is kept.
    std::vector<uint32_t> commands;
    for (const auto& m : sent) {
        if (m.queue == queue) {
            commands.push_back(m.command);
        }
    }
    return commands;
}

// Neither the automatic-update switch nor another medium ends a USB copy, which
// can't be paused: its result is still taken in the download.
TEST_F(MediumTest, AUsbCopyIsNotLeftForAPauseItCannotMake) {
    t.Deliver("USBInsertThread", EOVRA_Manager_MediumConnected, Medium(1, 2, "/fs/usb0/"));
    sinks.Drain();
    // For a Wi-Fi download the same switch leads to idle, as the state table shows. The USB copy
    // stays in sDownload, because the result delivered next would not be taken in idle.
    t.Deliver("USBUPDT_MID", EOVRA_Manager_AutoUpdateTurnedOFF);
    EXPECT_EQ(t.State(), "sDownload");
    t.Deliver("InstallThread", EOVRA_Manager_DownloadSuccess);
    EXPECT_EQ(t.State(), "sInstallation");
    EXPECT_EQ(CommandsTo(sinks.Drain(), "InstallThread"),
              std::vector<uint32_t>{EOVRA_Manager_InstallRequest});
}

TEST_F(MediumTest, AStickPulledWhileWifiIsThereStillHasItsFailureShown) {
    // Wi-Fi comes first and the stick then takes over as the current medium, so a fallback exists
    // when the stick is pulled.
    t.Deliver("USBUPDT_MID", EOVRA_Manager_MediumConnected, Medium(2, 2, ""));
    t.Deliver("USBInsertThread", EOVRA_Manager_MediumConnected, Medium(1, 2, "/fs/usb0/"));
    EXPECT_EQ(Read(t).current, MEDIUM_USB);
    sinks.Drain();
    // No release is awaited here, so the download is not ended by the removal itself. The machine
    // stays until the install thread reports the failure.
    t.Deliver("USBRemoveThread", EOVRA_Manager_MediumDisconnected, Medium(1, 2, "/fs/usb0/"));
    EXPECT_EQ(t.State(), "sDownload");
    t.Deliver("InstallThread", EOVRA_Manager_DownloadFail, mgrtest::Words({20, 1, 0}));
    EXPECT_EQ(t.State(), "sIdle");
    // Only the display's queue is compared, in order: first that the device is missing, then the
    // error state. What the remaining Wi-Fi medium may cause on other queues is left open.
    EXPECT_EQ(CommandsTo(sinks.Drain(), "HMI_MID"),
              (std::vector<uint32_t>{OVRA_MSG_USB_DEVICE_NOT_FOUND, OVRA_MSG_ERROR_STATE}));
}

// A provisioning medium that turns up during a download leaves the running
// update's media: the release answer still names the USB update.
TEST_F(MediumTest, AProvisioningMediumDuringADownloadKeepsTheUpdatesMedia) {
    t.Deliver("USBInsertThread", EOVRA_Manager_MediumConnected, Medium(1, 2, "/fs/usb0/"));
    t.Deliver("InstallThread", EOVRA_Manager_WaitforResourceReleaseResponse, mgrtest::Words({6}));
    sinks.Drain();
    // Medium 2 with kind 1. Outside a download it would count as a provisioning medium; here it is
    // not even remembered, as the provisioning field stays MEDIUM_NONE.
    t.Deliver("USBUPDT_MID", EOVRA_Manager_MediumConnected, Medium(2, 1, ""));
    const Fields f = Read(t);
    EXPECT_EQ(f.current, MEDIUM_USB);
    EXPECT_EQ(f.prioritized, MEDIUM_USB);
    EXPECT_EQ(f.provisioning, MEDIUM_NONE);
    EXPECT_EQ(t.State(), "sDownload");
    t.Deliver("USBUPDT_MID", EOVRA_Manager_ResourceReleaseResponse_Map);
    const auto sent = sinks.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, EOVRA_Installer_SetResourceReleaseResponse);
    // Still {0, 6}, the same answer as without the second medium. Had the update's medium been
    // replaced, the first word would no longer be the USB one.
    EXPECT_EQ(sent[0].data, mgrtest::Words({0, 6}));
}

}  // namespace
