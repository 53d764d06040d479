// The manager in quarv under the simulator: a stick is noticed, the manager
// asks the install thread (played by the test, which holds its queue before
// the unit starts) for the download, and the answers lead it through
// installation or the error state back to idle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame/ovra_records.h"
#include "platform/mc_inbox.h"
#include "platform/np_names.h"
#include "platform/np_store.h"
#include "platform/qel_framework.h"
#include "tests/common/test_bytes.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/navigation.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/peers/voice.h"
#include "tools/sim/peers/wifi_service.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;
using e2e::kWait;
using qel_test::Words;

namespace {

namespace fs = std::filesystem;

// The install thread's release request to navigation and voice control, sent
// from the unit's main queue.
void AskNavigationAndVoiceToRelease() {
    for (const char* peer : {NavigationPeer::kQueue, VoicePeer::kQueue}) {
        McHandle s = McOpenSender(peer);
        ASSERT_NE(s, nullptr) << peer;
        EXPECT_EQ(McSend(s, kUnitQueue, ResourceReleasePeer::kReleaseReq, 0, nullptr),
                  QEL_STATUS_SUCCESS);
        McClose(s);
    }
}

constexpr uint32_t kDownloadRequest = 1803;
constexpr uint32_t kDownloadSuccess = 1804;
constexpr uint32_t kDownloadFail = 1805;
constexpr uint32_t kInstallRequest = 1806;
constexpr uint32_t kInstallSuccess = 1807;
constexpr uint32_t kInstallFail = 1808;
constexpr uint32_t kUpdateUsb = 0;
constexpr uint32_t kPkgKindNone = 10;

// The install thread as the manager sees it: its queue, held by the test.
class InstallThreadStandIn {
  public:
    InstallThreadStandIn() {
        eQelStatus st = 0;
        inbox_ = qel::Inbox::Open("InstallThread", &st);
    }
    bool IsOpen() const { return inbox_ != nullptr; }
    // The next message with `command`; others are skipped.
    std::optional<qel::Message> Next(uint32_t command, std::chrono::milliseconds timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        qel::Message m;
        while (inbox_->PopUntil(deadline, &m)) {
            if (m.command == command) {
                return m;
            }
        }
        return std::nullopt;
    }
    // Answers the manager as the install thread does.
    static bool Answer(uint32_t command, const std::vector<uint8_t>& payload) {
        McHandle s = McOpenSender("OvraMgrThread");
        if (s == nullptr) {
            return false;
        }
        const bool ok = McSend(s, "InstallThread", command, static_cast<uint32_t>(payload.size()),
                               payload.empty() ? nullptr : payload.data()) == QEL_STATUS_SUCCESS;
        McClose(s);
        return ok;
    }

  private:
    std::unique_ptr<qel::Inbox> inbox_;
};

class ManagerUsbUpdate : public ::testing::Test {
  protected:
    ManagerUsbUpdate() : sim_(Options()) {}
    static ScenarioOptions Options() {
        ScenarioOptions o = e2e::OptionsFor(e2e::Unit::kQuarv);
        o.unitEnvironment = {"QEL_LOG_ZONES=0xFFFFFFFF"};
        return o;
    }
    void SetUp() override {
        ASSERT_TRUE(install_.IsOpen()) << "the install thread's queue is taken";
        ASSERT_TRUE(sim_.Start()) << sim_.Error();
        ASSERT_TRUE(sim_.WaitFor(
            Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete), kWait))
            << "no wake-up";
    }
    void TearDown() override {
        if (HasFailure()) {
            std::printf("%s\n", sim_.UnitLog().c_str());
        }
    }
    // A stick holding a USB manifest.
    static std::string Stick() {
        const std::string dir = "/tmp/stick";
        fs::create_directories(dir);
        std::ofstream(dir + "/install.lst") << "[LUMOGen3.0_A]\n";
        return dir;
    }
    // Inserts the stick and waits for the manager's download request.
    void InsertAndWaitForDownload() {
        ASSERT_TRUE(sim_.InsertStick(Stick())) << sim_.Error();
        const auto request = install_.Next(kDownloadRequest);
        ASSERT_TRUE(request) << "no download request";
        EXPECT_EQ(request->source, "OvraMgrThread");
        EXPECT_EQ(request->data, Words({kUpdateUsb, kPkgKindNone}));
    }
    bool UnitLogHas(const std::string& text) const { return Count(text) > 0; }
    int Count(const std::string& text) const {
        const std::string log = sim_.UnitLog();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    }
    // Waits until the unit has logged `text` at least `n` times.
    bool WaitForLog(const std::string& text, int n = 1) const {
        for (int i = 0; i < 200; ++i) {
            if (Count(text) >= n) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Entries of the idle state so far.
    int IdleEntries() const { return Count(kIdleEntry); }
    static constexpr const char* kIdleEntry = "Transaction Handling status =";

    // Changes a record the unit keeps in the persistence service, as its
    // writer would have left it (the unit is not running).
    template <class Record, class Change>
    static void Persisted(const char* name, Change change) {
        qel::NotificationLock lock(name);
        Record record;
        qel::StoredValue stored;
        if (qel::LoadValue(name, &stored) && stored.data.size() == sizeof(record)) {
            std::memcpy(&record, stored.data.data(), sizeof(record));
        }
        change(&record);
        ASSERT_EQ(qel::StoreValue(name, qel::kStoredRecord, stored.category ? stored.category : 1,
                                  &record, sizeof(record)),
                  QEL_STATUS_SUCCESS);
    }
    static constexpr const char* kUpdateStateRecord = "OVRA/OVRA_ImmediatePersistentNotification01";
    static constexpr const char* kInstallSessionRecord =
        "OVRA/OVRA_ImmediatePersistentNotification04";

    InstallThreadStandIn install_;
    Scenario sim_;
    int removals_ = 0;
};

TEST_F(ManagerUsbUpdate, StickIsDownloadedInstalledAndTheManagerReturnsToIdle) {
    InsertAndWaitForDownload();
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_TRUE(UnitLogHas("Entering downloading"));
    ASSERT_TRUE(InstallThreadStandIn::Answer(kDownloadSuccess, {}));
    ASSERT_TRUE(install_.Next(kInstallRequest)) << "no install request";
    const int idle = IdleEntries();
    ASSERT_TRUE(InstallThreadStandIn::Answer(kInstallSuccess, {0}));
    EXPECT_TRUE(WaitForLog(kIdleEntry, idle + 1)) << "the manager did not return to idle";
}

// The install thread's failures go through the error state to the HMI and back to idle.
struct FailureCase {
    const char* name;
    bool duringInstallation;
    std::vector<uint8_t> record;  // the 12-byte error record
    uint32_t hmiCommand;          // what the HMI is shown
};

TEST_F(ManagerUsbUpdate, FailuresAreShownAndTheManagerReturnsToIdle) {
    const FailureCase cases[] = {
        {"download: stick lost", false, Words({20, 1, 0}), HmiPeer::kUsbDeviceNotFound},
        {"download: revoked package", false, Words({22, 1, 0}), HmiPeer::kErrorCode},
        {"installation failed", true, Words({22, 1, 0}), HmiPeer::kErrorCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (sim_.UnitLog().find("USB mount point set as available") != std::string::npos) {
            ASSERT_TRUE(sim_.RemoveStick()) << sim_.Error();
            ASSERT_TRUE(WaitForLog("USB mount point set as unavailable", ++removals_));
        }
        InsertAndWaitForDownload();
        if (HasFatalFailure()) {
            return;
        }
        uint32_t failure = kDownloadFail;
        if (c.duringInstallation) {
            ASSERT_TRUE(InstallThreadStandIn::Answer(kDownloadSuccess, {}));
            ASSERT_TRUE(install_.Next(kInstallRequest)) << "no install request";
            failure = kInstallFail;
        }
        const uint64_t mark = sim_.Mark();
        const int idle = IdleEntries();
        ASSERT_TRUE(InstallThreadStandIn::Answer(failure, c.record));
        EXPECT_TRUE(sim_.WaitFor(Received(HmiPeer::kQueue, c.hmiCommand), kWait, mark))
            << "the HMI was not told";
        EXPECT_TRUE(sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kErrorState), kWait, mark))
            << "no error state shown";
        EXPECT_TRUE(WaitForLog(kIdleEntry, idle + 1)) << "the manager did not return to idle";
    }
}

// Ejecting the stick during the download: the manager forgets the stick; the
// install thread, which lost its source, fails the download.
TEST_F(ManagerUsbUpdate, EjectDuringTheDownloadEndsInTheErrorState) {
    InsertAndWaitForDownload();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(sim_.RemoveStick()) << sim_.Error();
    EXPECT_TRUE(WaitForLog("USB mount point set as unavailable")) << "the eject was not noticed";
    const uint64_t mark = sim_.Mark();
    const int idle = IdleEntries();
    ASSERT_TRUE(InstallThreadStandIn::Answer(kDownloadFail, Words({20, 1, 0})));
    EXPECT_TRUE(sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kUsbDeviceNotFound), kWait, mark));
    EXPECT_TRUE(WaitForLog(kIdleEntry, idle + 1)) << "the manager did not return to idle";
    // A stick inserted again starts a new download.
    InsertAndWaitForDownload();
}

// A power cut during the download, nothing copied yet: after the restart the
// first idle entry has nothing to resume, and the stick still in the slot is
// noticed again (the mount record is announced again: a fresh reader of the
// mount object gets its current state first).
TEST_F(ManagerUsbUpdate, PowerCutDuringTheDownloadStartsItAgain) {
    InsertAndWaitForDownload();
    if (HasFatalFailure()) {
        return;
    }
    sim_.PowerCut();
    const uint64_t mark = sim_.Mark();
    ASSERT_TRUE(sim_.Restart()) << sim_.Error();
    ASSERT_TRUE(sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete),
                             kWait, mark))
        << "no wake-up after the restart";
    ASSERT_TRUE(sim_.InsertStick(Stick())) << sim_.Error();
    const auto request = install_.Next(kDownloadRequest);
    ASSERT_TRUE(request) << "no download request after the restart";
    EXPECT_EQ(request->data, Words({kUpdateUsb, kPkgKindNone}));
    EXPECT_TRUE(UnitLogHas("Update not resumed") || UnitLogHas("waiting for event evCuTriggertd"));
}

// A map package: the install thread asks navigation and voice control to
// release their resources; once both have answered the manager lets the
// install thread go on.
TEST_F(ManagerUsbUpdate, MapPackageWaitsForNavigationAndVoiceToRelease) {
    InsertAndWaitForDownload();
    if (HasFatalFailure()) {
        return;
    }
    constexpr uint32_t kWaitForRelease = 1817;
    constexpr uint32_t kReleaseResponse = 1819;
    constexpr uint32_t kPkgKindMap = 6;
    ASSERT_TRUE(InstallThreadStandIn::Answer(kWaitForRelease, Words({kPkgKindMap})));
    AskNavigationAndVoiceToRelease();
    const auto response = install_.Next(kReleaseResponse);
    ASSERT_TRUE(response) << "the install thread was not told of the release";
    EXPECT_EQ(response->data, Words({kUpdateUsb, kPkgKindMap}));
    EXPECT_EQ(sim_.Peer<NavigationPeer>()->ReleaseRequests(), 1);
    EXPECT_EQ(sim_.Peer<VoicePeer>()->ReleaseRequests(), 1);
}

// Navigation keeps its resources: the install thread hears nothing, and an
// eject while it waits fails the download (the error state has no installer
// record to show, and the manager is idle again).
TEST_F(ManagerUsbUpdate, ResourcesStillInUseKeepTheInstallThreadWaiting) {
    sim_.Peer<NavigationPeer>()->SetAnswer(true, 1);
    InsertAndWaitForDownload();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(InstallThreadStandIn::Answer(1817, Words({6})));
    AskNavigationAndVoiceToRelease();
    EXPECT_TRUE(WaitForLog("Resource is Not released")) << "the refusal was not read";
    EXPECT_FALSE(install_.Next(1819, std::chrono::milliseconds(500)));
    const int idle = IdleEntries();
    ASSERT_TRUE(sim_.RemoveStick()) << sim_.Error();
    EXPECT_TRUE(WaitForLog("USB is ejected when waiting for NAV/VCA Response"));
    EXPECT_TRUE(WaitForLog(kIdleEntry, idle + 1)) << "the manager did not return to idle";
}

// VHM mode during an installation: the install thread asks for it, the power
// manager enters it and announces the target mode (which the install thread's
// VHM flag follows); success ends it, and so does a failure.
TEST_F(ManagerUsbUpdate, VhmModeLastsUntilTheInstallationEnds) {
    constexpr uint32_t kStartVhm = 1827;
    auto* pm = sim_.Peer<PowerManagerPeer>();
    for (const uint32_t end : {kInstallSuccess, kInstallFail}) {
        SCOPED_TRACE(end);
        if (end == kInstallFail) {
            ASSERT_TRUE(sim_.RemoveStick()) << sim_.Error();
            ASSERT_TRUE(WaitForLog("USB mount point set as unavailable"));
        }
        InsertAndWaitForDownload();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(InstallThreadStandIn::Answer(kDownloadSuccess, {}));
        ASSERT_TRUE(install_.Next(kInstallRequest));
        const uint64_t mark = sim_.Mark();
        ASSERT_TRUE(InstallThreadStandIn::Answer(kStartVhm, {}));
        ASSERT_TRUE(sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kVhmModeCmd),
                                 kWait, mark))
            << "VHM mode was not asked for";
        EXPECT_TRUE(pm->InVhmMode());
        EXPECT_TRUE(WaitForLog("In OnEnteredVHMMode"))
            << "the target mode did not reach the manager";
        ASSERT_TRUE(InstallThreadStandIn::Answer(
            end, end == kInstallSuccess ? std::vector<uint8_t>{0} : Words({22, 1, 0})));
        const auto done = sim_.WaitFor(
            Received(PowerManagerPeer::kQueue, PowerManagerPeer::kVhmModeCompleteCmd), kWait, mark);
        ASSERT_TRUE(done) << "VHM mode was not ended";
        EXPECT_FALSE(pm->InVhmMode());
    }
    EXPECT_EQ(pm->VhmEntries(), 2);
}

// Automatic updates switched off during a USB copy: the copy can't be paused,
// and its result still takes the update on to its installation.
TEST_F(ManagerUsbUpdate, AutomaticUpdatesOffDuringAUsbCopyLoseNothing) {
    InsertAndWaitForDownload();
    if (HasFatalFailure()) {
        return;
    }
    auto ctx = sim_.Context(HmiPeer::kQueue);
    ASSERT_TRUE(sim_.Peer<HmiPeer>()->Request(ctx, HmiPeer::kAutoUpdateOffReq));
    ASSERT_TRUE(WaitForLog("The USB copy goes on; its result is awaited"));
    ASSERT_TRUE(InstallThreadStandIn::Answer(kDownloadSuccess, {}));
    EXPECT_TRUE(install_.Next(kInstallRequest)) << "the copied update was dropped";
}

// A stick pulled while Wi-Fi is connected: the failed copy is still shown.
TEST_F(ManagerUsbUpdate, AStickPulledWhileWifiIsConnectedHasItsFailureShown) {
    auto ctx = sim_.Context(WifiServicePeer::kQueue);
    ASSERT_TRUE(sim_.Peer<WifiServicePeer>()->SendConnected(ctx, "HomeNet"));
    ASSERT_TRUE(WaitForLog("Medium Wifi is set as available"));
    InsertAndWaitForDownload();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(sim_.RemoveStick()) << sim_.Error();
    ASSERT_TRUE(WaitForLog("The USB copy goes on; its result is awaited"));
    const uint64_t mark = sim_.Mark();
    ASSERT_TRUE(InstallThreadStandIn::Answer(kDownloadFail, Words({20, 1, 0})));
    EXPECT_TRUE(sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kUsbDeviceNotFound), kWait, mark))
        << "the HMI was not told";
    EXPECT_TRUE(sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kErrorState), kWait, mark));
}

// The provisioning access point joined during a USB download: the release
// answer still names the USB update.
TEST_F(ManagerUsbUpdate, TheProvisioningAccessPointDuringADownloadKeepsItsMedia) {
    InsertAndWaitForDownload();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(InstallThreadStandIn::Answer(1817, Words({6})));
    auto ctx = sim_.Context(WifiServicePeer::kQueue);
    ASSERT_TRUE(sim_.Peer<WifiServicePeer>()->SendConnected(ctx, "RIZIVAVE0"));
    ASSERT_TRUE(WaitForLog("while an update runs: the update's media are kept"));
    AskNavigationAndVoiceToRelease();
    const auto response = install_.Next(1819);
    ASSERT_TRUE(response) << "the install thread was not told of the release";
    EXPECT_EQ(response->data, Words({kUpdateUsb, 6}));
}

// The HMI's requests reach the main thread's handlers in quarv.
TEST_F(ManagerUsbUpdate, HmiRequestsAreAnswered) {
    auto* hmi = sim_.Peer<HmiPeer>();
    auto ctx = sim_.Context(HmiPeer::kQueue);
    const struct {
        uint32_t request;
        uint32_t answer;
    } cases[] = {
        {HmiPeer::kAutoUpdateOnReq, 214},
        {HmiPeer::kAutoUpdateOffReq, 215},
        {HmiPeer::kSwDetailsReq, 213},
        {HmiPeer::kVersionDataReq, 248},
        {HmiPeer::kCcpuVersionReq, 353},
        {HmiPeer::kCcpuAboutReq, 355},
        {HmiPeer::kLumoActivatedNoDisplay, HmiPeer::kLumoActivatedDisplay},
        {HmiPeer::kUserSelectCuStartReq, 34049},
    };
    for (const auto& c : cases) {
        const uint64_t mark = sim_.Mark();
        ASSERT_TRUE(hmi->Request(ctx, c.request));
        const auto answer = sim_.WaitFor(Received(HmiPeer::kQueue, c.answer), kWait, mark);
        ASSERT_TRUE(answer) << "no answer to " << c.request;
        EXPECT_TRUE(answer->sizeOk) << c.request;
        EXPECT_EQ(answer->source, kUnitQueue);
    }
    // Turning automatic updates off told the manager (after the answer).
    EXPECT_TRUE(WaitForLog("evAutoSWUpdateTurnedOFF"));
}

// A power cut after the install thread had copied every package: the first
// idle entry of the restarted unit finds the copy recorded and goes on with
// the installation, without a new download.
TEST_F(ManagerUsbUpdate, PowerCutAfterTheCopyResumesWithTheInstallation) {
    InsertAndWaitForDownload();
    if (HasFatalFailure()) {
        return;
    }
    sim_.PowerCut();
    // What the install thread persisted once the copy was done.
    Persisted<OVRA_PersistData>(kUpdateStateRecord, [](OVRA_PersistData* r) {
        r->update_type = kUpdateUsb;
        r->Copy_to_cache_flag = 1;
    });
    ASSERT_TRUE(sim_.Restart()) << sim_.Error();
    const auto request = install_.Next(kInstallRequest);
    ASSERT_TRUE(request) << "the installation was not resumed";
    EXPECT_TRUE(UnitLogHas("Update to be resumed"));
    EXPECT_FALSE(install_.Next(kDownloadRequest, std::chrono::milliseconds(300)));
}

// A power cut after the installation had completed and been recorded:
// nothing is resumed and nothing is downloaded again.
TEST_F(ManagerUsbUpdate, PowerCutAfterTheInstallationResumesNothing) {
    InsertAndWaitForDownload();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(InstallThreadStandIn::Answer(kDownloadSuccess, {}));
    ASSERT_TRUE(install_.Next(kInstallRequest));
    sim_.PowerCut();
    Persisted<OVRA_PersistData>(kUpdateStateRecord, [](OVRA_PersistData* r) {
        r->update_type = kUpdateUsb;
        r->Copy_to_cache_flag = 1;
    });
    Persisted<OVRA_InstallSession>(kInstallSessionRecord,
                                   [](OVRA_InstallSession* r) { r->install_status_flag = 1; });
    const uint64_t mark = sim_.Mark();
    const int idle = IdleEntries();
    ASSERT_TRUE(sim_.Restart()) << sim_.Error();
    ASSERT_TRUE(sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete),
                             kWait, mark));
    EXPECT_TRUE(WaitForLog(kIdleEntry, idle + 1)) << "the restarted manager did not become idle";
    EXPECT_FALSE(install_.Next(kInstallRequest, std::chrono::milliseconds(500)));
    EXPECT_FALSE(UnitLogHas("Update to be resumed"));
}

}  // namespace
