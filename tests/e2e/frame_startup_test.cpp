// The frame of quarv under the simulator: start-up order, the wake-up gate,
// the power levels, the persisted records across restarts and the commit of an
// image activation across reboots.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frame/ovra_records.h"
#include "platform/mmcfg.h"
#include "platform/np_store.h"
#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim/peers/heartbeat.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;
using e2e::Count;
using e2e::kWait;

namespace {

// Runs the real unit program inside a simulator scenario and judges it from outside: by the
// messages in the scenario's journal, by the unit's log, by the stored records and by the files it
// leaves. What the unit has to find at start-up is written before StartInitialised; messages from
// the power manager's peer then move the unit on. A mark taken before a restart or a stimulus
// keeps a wait from being satisfied by an older message. The log runs on across restarts of one
// scenario, so tests that restart cut it at the last start, count lines, or look for values that
// only the later process can print.
constexpr const char* kPm = PowerManagerPeer::kQueue;
// The test process reaches the records under the same names as the unit, so a value stored here is
// what the unit reads at its start, and what the unit writes back can be read here.
constexpr const char* kUpdateState = "OVRA/OVRA_ImmediatePersistentNotification01";
constexpr const char* kTransaction = "OVRA/OVRA_ImmediatePersistentNotification03";
constexpr const char* kInstall = "OVRA/OVRA_ImmediatePersistentNotification04";
constexpr const char* kDate = "OVRA/OVRA_ImmediatePersistentNotification06";
constexpr const char* kIgnition = "OVRA/OVRA_IgnitionCountAtUpdateCheck";
constexpr const char* kLastCheck = "OVRA/OVRA_LastUpdateCheck";
constexpr uint32_t kSessionOpenRequest = 0xFFFF0020;  // a client asks for a session

ScenarioOptions QuarvOptions() {
    // OptionsFor supplies the program to run; the assignment below replaces its whole environment
    // list, not one entry. The new mask 0xE0000000 still contains the bit 0x20000000 set there, so
    // the partition lines stay in the log.
    ScenarioOptions o = e2e::OptionsFor(e2e::Unit::kQuarv);
    // Information, warnings and errors.
    o.unitEnvironment = {"QEL_LOG_ZONES=0xE0000000"};
    return o;
}

// Positions of the texts in the log, in the order given; fails on a missing or misplaced one.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t from = 0;
    for (const std::string& t : texts) {
        // The search resumes behind the previous match, so other lines may stand between two
        // texts, but a swapped pair fails. With the log "a b" and the texts b, a: b is found at 2,
        // the search goes on from 3, and a is missing.
        const size_t at = log.find(t, from);
        // A fatal assertion needs a void function and leaves only this helper; the calling test
        // goes on to its next line.
        ASSERT_NE(at, std::string::npos) << "missing after position " << from << ": " << t;
        from = at + t.size();
    }
}

// Stores the raw bytes of the record, so T has to be a plain structure laid out as the unit
// expects it. The stored size is sizeof(T), and the unit refuses a record of another size. Call it
// before the unit starts, since the records are read during initialisation.
template <class T>
void Seed(const char* name, const T& record, uint32_t category) {
    ASSERT_EQ(qel::StoreValue(name, qel::kStoredRecord, category, &record, sizeof(record)), 0);
}

// A value that can't be loaded comes back as an empty vector. Callers that look into the bytes
// therefore assert the size first; without that a missing record would be read through an invalid
// pointer.
std::vector<uint8_t> Stored(const char* name) {
    qel::StoredValue v;
    return qel::LoadValue(name, &v) ? v.data : std::vector<uint8_t>();
}

// A missing path gives false, so a directory that was removed instead of emptied fails the check.
// The stat calls also have to come first because is_empty throws on a path that does not exist.
bool IsEmptyDir(const char* dir) {
    struct stat st;
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && std::filesystem::is_empty(dir);
}

// Each test gets its own fixture object and with it a new scenario. The scenario is built but not
// started, which leaves the test room to write files and seed records before the unit runs.
class FrameUnit : public ::testing::Test {
  protected:
    void TearDown() override {
        // Only a failed test prints, first the messages in the journal, then the unit's log. Both
        // are still there because sim_ is destroyed after TearDown.
        if (HasFailure()) {
            for (const auto& m : sim_.GetJournal().All()) {
                std::printf("%s\n", m.Describe().c_str());
            }
            std::printf("%s\n", sim_.UnitLog().c_str());
        }
    }
    PowerManagerPeer* Pm() { return sim_.Peer<PowerManagerPeer>(); }
    PeerContext PmContext() { return sim_.Context(kPm); }
    // Starts the unit and waits for its state request (the end of initialisation).
    void StartInitialised() {
        ASSERT_TRUE(sim_.Start()) << sim_.Error();
        // Meant for the first start of a scenario. After a restart the tests wait with a mark
        // instead, so that the state request of the earlier process can't satisfy the wait.
        ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kGetCurrentStateReq), kWait));
    }
    size_t WakeupCompletes() {
        return sim_.GetJournal().Matching(Received(kPm, PowerManagerPeer::kWakeupComplete)).size();
    }
    // The unit's log once it holds `text` `count` times (lines follow the sends they report).
    std::string LogWith(const std::string& text, size_t count = 1) {
        return e2e::LogWith(sim_, text, count);
    }
    // A successful send is taken as the sign that the manager's thread has opened its queue. It is
    // not a passive look: on success a message without payload has been put into that queue.
    bool ManagerQueueExists() { return sim_.Send("quarv-sim", 0x7FFF, {}, "OvraMgrThread"); }

    Scenario sim_{QuarvOptions()};
};

TEST_F(FrameUnit, StartsInOrderBeforeTheDispatcherAndInitialisesBeforeWaking) {
    // Written before the start because the unit reads its configuration while it initialises; the
    // 4 has to come back in the retry line checked below.
    qel_test::WriteFile("/fs/mp/etc/system/config/lumogen3_sys.cfg",
                        "[DOWNLOAD]\nNumber_Of_Retry = 4\n");
    StartInitialised();
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait));
    // This is the last text of the expected order. Waiting for it first means that the copy of the
    // log examined below reaches far enough to hold all the others.
    const std::string log = LogWith("Thread started.");
    ExpectInOrder(log,
                  {
                      "OVRA : Starting Application",
                      "Able to read config parameters from "
                      "/fs/mp/etc/system/config/lumogen3_sys.cfg",
                      "Caching path /fs/images/ovra_cache/ is created",
                      "Caching path /fs/images/ovra_installcache/ is created",
                      "Caching path /fs/images/ovra_cache/ is not cleared",
                      "Active App Partition /dev/hd0t177",
                      "Passive App Partition /dev/hd0t178",
                      "QelAttachCallbacksToDispatcher to OVRA_PWMProtocolMsgHandlers is success",
                      "Registration for Immediate Persistence successful",
                      "Able to register to the notifications from other services",
                      "Module is unprovisioned, so registering to heartbeat",
                      "Sent CID_PM_GET_CURRENT_STATE_REQ successfully to the PM",
                      "Status is wakeup, intialize QUARV threads",
                      "WAKEUP_COMPLETE:message sent",
                      "Thread started.",
                  });
    EXPECT_TRUE(log.find("SWHOOK:: Maximun number of retry [download[  = 4 no.") !=
                std::string::npos);
    EXPECT_EQ(log.find("QelNPPublish Notification failed"), std::string::npos);
    EXPECT_EQ(log.find("Framework Failure"), std::string::npos);
    struct stat st;
    EXPECT_EQ(::stat("/fs/images/ovra_cache/", &st), 0);
    EXPECT_EQ(::stat("/fs/images/ovra_installcache/", &st), 0);
    EXPECT_TRUE(ManagerQueueExists());
}

// A transport-mode state answer and wake-ups that start nothing leave the gate
// open; the first normal wake-up starts the manager, and only once. (The power
// manager answers in transport mode from the second start of the unit on.)
TEST_F(FrameUnit, WakeUpGateStartsTheManagerExactlyOnce) {
    StartInitialised();
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait));
    ASSERT_TRUE(sim_.StopUnit());
    // Set while the unit is stopped, so that the restarted process already gets this answer to its
    // state request.
    Pm()->SetStateAnswer(PowerManagerPeer::kPowerStateWakeup, true);
    // Taken before the restart: the first process has sent the same request and its own wake-up
    // completion, and neither may count for the second one.
    const uint64_t restart = sim_.Mark();
    ASSERT_TRUE(sim_.Restart()) << sim_.Error();
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kGetCurrentStateReq), kWait, restart));
    auto completesSinceRestart = [&] {
        return sim_.GetJournal()
            .Matching(Received(kPm, PowerManagerPeer::kWakeupComplete), restart)
            .size();
    };
    // What this process logged.
    auto ownLog = [&](const std::string& last, size_t count) {
        const std::string log = LogWith(last, count);
        // The log still holds the first process, which did start its manager. Cutting at the last
        // start line keeps its "Thread started." out of the counts below.
        return log.substr(log.rfind("OVRA : Starting Application"));
    };

    PeerContext ctx = PmContext();
    ASSERT_TRUE(Pm()->SendWakeup(ctx, PowerManagerPeer::kNormal, true));  // transport mode
    ASSERT_TRUE(Pm()->SendWakeup(ctx, PowerManagerPeer::kFromSuspend));
    ASSERT_TRUE(Pm()->SendWakeup(ctx, PowerManagerPeer::kLowVoltage));
    // A marker through the same queue: everything before it has been handled.
    ASSERT_TRUE(Pm()->SendSuspend(ctx, PowerManagerPeer::kNormalSuspend));
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kSuspendComplete), kWait, restart));
    EXPECT_EQ(completesSinceRestart(), 0u);
    // The low-voltage wake-up was sent last of the three, so once its line shows, the lines of the
    // two before it are in the log as well.
    std::string log = ownLog("LUMO - LVI functionality", 1);
    EXPECT_EQ(Count(log, "LUMO came up with Transport mode"), 2u);  // the answer and the level
    EXPECT_NE(log.find("LUMO - suspend WakeUp"), std::string::npos);
    EXPECT_EQ(Count(log, "Thread started."), 0u);

    const uint64_t mark = sim_.Mark();
    ASSERT_TRUE(Pm()->SendWakeup(ctx, PowerManagerPeer::kNormal));
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait, mark));
    // From here on the gate is closed. The resent wake-up, the resume and the second normal
    // wake-up are the three messages that must each be logged as already received, without another
    // completion or another manager thread.
    ASSERT_TRUE(Pm()->ResendWakeup(ctx));
    ASSERT_TRUE(Pm()->SendResume(ctx));
    ASSERT_TRUE(Pm()->SendWakeup(ctx, PowerManagerPeer::kNormal));
    // A new mark is needed because the suspend above has already left a completion in the journal;
    // without it the wait would return before the three messages were handled.
    const uint64_t marker = sim_.Mark();
    ASSERT_TRUE(Pm()->SendSuspend(ctx, PowerManagerPeer::kNormalSuspend));
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kSuspendComplete), kWait, marker));
    EXPECT_EQ(completesSinceRestart(), 1u);
    // The wait ends at three lines or more; the exact count below then fails on a surplus one.
    log = ownLog("Wake is already received", 3);
    EXPECT_TRUE(ManagerQueueExists());
    EXPECT_EQ(Count(log, "Thread started."), 1u);
    EXPECT_EQ(Count(log, "Wake is already received"), 3u);
}

// An unprovisioned unit registers once with the system manager and asks the
// heartbeat service for a session when the service announces itself. (The
// simulator's heartbeat peer does not open sessions yet, so its polls are not
// answered here.)
TEST_F(FrameUnit, UnprovisionedUnitRegistersAndAsksForAHeartbeatSession) {
    StartInitialised();
    const auto session = sim_.WaitFor(Received(HeartBeatPeer::kQueue, kSessionOpenRequest), kWait);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->source, kUnitQueue);
    EXPECT_EQ(session->payload.size(), 16u);
    ASSERT_TRUE(sim_.WaitFor(Received("SYSMGR_MID", 0xE5), kWait));
    EXPECT_EQ(sim_.GetJournal().Matching(Received("SYSMGR_MID", 0xE5)).size(), 1u);
}

// After shutdown the records stay: later levels are still answered, nothing
// crashes, and SIGTERM ends the process cleanly.
TEST_F(FrameUnit, AnswersEveryLevelAfterShutdownAndEndsCleanlyOnSigterm) {
    StartInitialised();
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait));
    PeerContext ctx = PmContext();
    struct Step {
        const char* what;
        bool sent;
        uint32_t answer;
    };
    // Has to stand before the array, because the messages are sent while the array is being
    // initialised.
    const uint64_t start = sim_.Mark();
    // The initialisers run in their written order, so all six messages are sent before the first
    // answer is awaited. The field sent keeps the result of each send for the loop.
    const Step steps[] = {
        {"shutdown", Pm()->SendShutdown(ctx), PowerManagerPeer::kShutdownComplete},
        {"shutdown resent", Pm()->ResendShutdown(ctx), PowerManagerPeer::kShutdownComplete},
        {"suspend", Pm()->SendSuspend(ctx, PowerManagerPeer::kNormalSuspend),
         PowerManagerPeer::kSuspendComplete},
        {"emergency shutdown", Pm()->SendEmergencyShutdown(ctx),
         PowerManagerPeer::kEmergencyShutdownComplete},
        {"master reset", Pm()->SendSuspend(ctx, PowerManagerPeer::kMasterReset),
         PowerManagerPeer::kMasterResetComplete},
        {"shutdown again", Pm()->SendShutdown(ctx), PowerManagerPeer::kShutdownComplete},
    };
    uint64_t after = start;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(s.sent);
        const auto answer = sim_.WaitFor(Received(kPm, s.answer), kWait, after);
        ASSERT_TRUE(answer);
        // The next wait starts behind this answer. Three rows expect the same shutdown completion,
        // and without this step a single message could serve for all of them.
        after = answer->seq;
    }
    // Each shutdown delivery (level notification twice subscribed, and the resend) is answered.
    EXPECT_GE(sim_.GetJournal()
                  .Matching(Received(kPm, PowerManagerPeer::kShutdownComplete), start)
                  .size(),
              3u);
    // Checked before the stop, so that a process that had already died is not taken for one that
    // SIGTERM ended.
    EXPECT_TRUE(sim_.UnitRunning());
    ASSERT_TRUE(sim_.StopUnit());
    const std::optional<int> status = sim_.UnitLastStatus();
    ASSERT_TRUE(status);
    // The status is the raw one of wait: the exit code has a meaning only when the process ended
    // by itself, so WIFEXITED comes first. Death by a signal fails here.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_NE(sim_.UnitLog().find("OVRA : End of the Application"), std::string::npos);
}

TEST_F(FrameUnit, MasterResetEmptiesBothCachesAndKeepsThem) {
    StartInitialised();
    // The files are put there after initialisation, so that the master reset has to be what
    // removes them and not the handling of the caches at start-up.
    qel_test::WriteFile("/fs/images/ovra_cache/install.lst", "x");
    qel_test::WriteFile("/fs/images/ovra_cache/pkg.tar.gz", "x");
    qel_test::WriteFile("/fs/images/ovra_installcache/pkg.tar.gz", "x");
    PeerContext ctx = PmContext();
    ASSERT_TRUE(Pm()->SendSuspend(ctx, PowerManagerPeer::kMasterReset));
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kMasterResetComplete), kWait));
    EXPECT_TRUE(IsEmptyDir("/fs/images/ovra_cache/"));
    EXPECT_TRUE(IsEmptyDir("/fs/images/ovra_installcache/"));
    EXPECT_NE(sim_.UnitLog().find("Cleared contens @ /fs/images/ovra_cache/"), std::string::npos);
}

// The five records are read back byte for byte, written back at their sizes
// and read again by the next process on the same unit.
TEST_F(FrameUnit, RecordsAreReadBackAndSurviveARestart) {
    OVRA_PersistData state;
    std::strncpy(state.lst_name, "install.lst", sizeof(state.lst_name) - 1);
    state.Copy_to_cache_flag = 1;
    state.LST_Parse = 1;
    state.pkg_installed[0] = 7;
    // Set to something other than zero so that the check for 0 further down shows a real clearing.
    state.reserved152 = 0xABCD;
    state.update_type = OVRA_UPDATE_USB;
    OVRA_TransSession trans;
    trans.Transaction_flag = 1;
    std::strncpy(trans.path, "/fs/usb0/install.lst.trans", sizeof(trans.path) - 1);
    OVRA_InstallSession install;
    install.install_status_flag = 3;
    std::strncpy(install.path, "/fs/usb0/install.lst", sizeof(install.path) - 1);
    OVRA_SystemDate checked;
    checked.year = 2024;
    checked.month = 3;
    checked.day = 14;
    checked.hour = 9;
    checked.minute = 5;
    checked.second = 1;
    const uint64_t ignition = 42;
    // All five records are stored before the start, each with its own recognisable values, which
    // the log checks below look for.
    Seed(kUpdateState, state, 1);
    Seed(kTransaction, trans, 16);
    Seed(kDate, checked, 1);
    Seed(kIgnition, ignition, 1);
    Seed(kInstall, install, 16);

    StartInitialised();
    std::string log = sim_.UnitLog();
    EXPECT_NE(log.find("PERSIST_SW_UPDATE] Success with retrieved data = 7."), std::string::npos);
    EXPECT_NE(log.find("PERSIST_TRANSACTION_SESSION] Success with retrieved data is = 1"),
              std::string::npos);
    EXPECT_NE(log.find("The retrieved data for system date 2024-3-14"), std::string::npos);
    EXPECT_NE(log.find("Last Update checked at Ignition 42."), std::string::npos);
    EXPECT_NE(log.find("The retrieved data(Install Status Flag) is = 3"), std::string::npos);
    // The read date is published as the last update check.
    const std::vector<uint8_t> lastCheck = Stored(kLastCheck);
    // The size has to be right before the bytes are read as text: the date stands at the beginning
    // and the time 200 bytes further on. The parts are padded to two digits here, unlike in the
    // log line: month 3 becomes 03, and 9:5:1 becomes 090501.
    ASSERT_EQ(lastCheck.size(), sizeof(OVRA_LastUpdateCheck));
    EXPECT_STREQ(reinterpret_cast<const char*>(lastCheck.data()), "20240314");
    EXPECT_STREQ(reinterpret_cast<const char*>(lastCheck.data()) + 200, "090501");

    // A master reset that finds a consumer update's manifest resets the progress
    // flags and writes the update state back.
    qel_test::WriteFile("/fs/images/ovra_cache/CU_BOM.lst", "x");
    PeerContext ctx = PmContext();
    ASSERT_TRUE(Pm()->SendSuspend(ctx, PowerManagerPeer::kMasterReset));
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kMasterResetComplete), kWait));
    const std::vector<uint8_t> written = Stored(kUpdateState);
    // The copy below takes sizeof(back) bytes from this vector, so a shorter record must stop the
    // test here.
    ASSERT_EQ(written.size(), 216u);
    OVRA_PersistData back;
    std::memcpy(&back, written.data(), sizeof(back));
    // The name and the update type have to survive: the reset touches the progress of the update,
    // not its identity.
    EXPECT_STREQ(back.lst_name, "install.lst");
    EXPECT_EQ(back.Copy_to_cache_flag, 0);
    EXPECT_EQ(back.LST_Parse, 0);
    EXPECT_EQ(back.pkg_installed[0], 0);
    EXPECT_EQ(back.reserved152, 0u);  // cleared after the start-up read
    EXPECT_EQ(back.update_type, static_cast<uint32_t>(OVRA_UPDATE_USB));
    EXPECT_EQ(back.reserved0, 5u);
    // The other records must keep their sizes too, as a record written back at another size would
    // be refused at the next start.
    EXPECT_EQ(Stored(kTransaction).size(), 508u);
    EXPECT_EQ(Stored(kInstall).size(), 508u);
    EXPECT_EQ(Stored(kDate).size(), 10u);
    EXPECT_EQ(Stored(kIgnition).size(), 8u);

    back.pkg_installed[0] = 9;  // what the next process must find
    // Stored while the first process still runs. That process wrote 0 for this package at the
    // reset, so if it saved its own copy again while ending, the restarted one could not log the
    // 9.
    ASSERT_EQ(qel::StoreValue(kUpdateState, qel::kStoredRecord, 1, &back, sizeof(back)), 0);
    ASSERT_TRUE(sim_.StopUnit());
    const uint64_t mark = sim_.Mark();
    ASSERT_TRUE(sim_.Restart()) << sim_.Error();
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kGetCurrentStateReq), kWait, mark));
    log = sim_.UnitLog();
    EXPECT_NE(log.find("PERSIST_SW_UPDATE] Success with retrieved data = 9."), std::string::npos);
    // One line comes from each process. The ignition count was seeded only once, so the second
    // line shows that the record outlived the first process.
    EXPECT_EQ(Count(log, "Last Update checked at Ignition 42."), 2u);
}

TEST_F(FrameUnit, RecordOfAnotherSizeKeepsTheCreationValues) {
    // The first byte is 7 and the rest are zero. With 200 bytes instead of 216 the record must be
    // refused as a whole and not be read in part.
    const uint8_t shortRecord[200] = {7};
    ASSERT_EQ(
        qel::StoreValue(kUpdateState, qel::kStoredRecord, 1, shortRecord, sizeof(shortRecord)), 0);
    StartInitialised();
    const std::string log = sim_.UnitLog();
    EXPECT_NE(log.find("NPSynchronousReadPersistentData[PERSIST_SW_UPDATE] Failed"),
              std::string::npos);
    // No date record was stored at all, so this covers a missing record beside one of the wrong
    // size.
    EXPECT_NE(log.find("NPSynchronousReadPersistentData[PERSIST_SYSTEM_DATE] Failed."),
              std::string::npos);
    // Neither failed read may stop the start-up: the unit still completes its wake-up.
    EXPECT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait));
}

int ImageFlag() {
    // Begins with a value that is none of the flag's states 0 to 3, so a failed read can't pass
    // for one of them in the caller's comparison.
    int flag = -1;
    EXPECT_EQ(mmc_get_image_update(&flag), 0);
    return flag;
}

// An installation leaves flag 1; the boot makes it 2; the next start commits
// the pending records (none here), tells the HMI and sets 3; the start after
// the next boot tells the HMI again and sets 0.
TEST_F(FrameUnit, ImageActivationIsCommittedOverTwoStartsWithAnEmptyPendingFolder) {
    StartInitialised();
    // The first start has to be over before the flag is set, so that the commit is left to the
    // process after the reboot.
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait));
    std::filesystem::create_directories("/fs/rwdata/.Pending");
    ASSERT_EQ(mmc_set_image_update(IMG_UPDATE_PENDING), 0);
    uint64_t mark = sim_.Mark();
    // A reboot and not a mere restart of the program, because the step of the flag from 1 to 2
    // belongs to the boot.
    ASSERT_TRUE(sim_.Reboot()) << sim_.Error();
    const auto first =
        sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kLumoActivatedDisplay), kWait, mark);
    ASSERT_TRUE(first);
    // The HMI is told before the flag moves on, so reading the flag right after that message could
    // be too early; the completed wake-up comes later.
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait, mark));
    EXPECT_EQ(first->payload, std::vector<uint8_t>{1});
    EXPECT_EQ(ImageFlag(), IMG_UPDATE_POST_PROC_1);
    std::string log = sim_.UnitLog();
    EXPECT_NE(log.find("Caching path /fs/images/ovra_cache/ is cleared & .Version is updated"),
              std::string::npos);

    // The second round begins with the flag at 3. The mark keeps the HMI message of the first
    // round from being taken for the new one.
    mark = sim_.Mark();
    ASSERT_TRUE(sim_.Reboot()) << sim_.Error();
    const auto second =
        sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kLumoActivatedDisplay), kWait, mark);
    ASSERT_TRUE(second);
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait, mark));
    EXPECT_EQ(ImageFlag(), IMG_UPDATE_NOT_PENDING);

    // A third start has nothing to settle.
    mark = sim_.Mark();
    ASSERT_TRUE(sim_.Reboot()) << sim_.Error();
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait, mark));
    // Passing means waiting out the whole time, hence the short limit instead of kWait. The
    // wake-up is already complete here, and in the rounds before, the message came during the
    // start.
    EXPECT_FALSE(sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kLumoActivatedDisplay),
                              std::chrono::milliseconds(300), mark));
    EXPECT_EQ(ImageFlag(), IMG_UPDATE_NOT_PENDING);
}

TEST_F(FrameUnit, ActivatedImageRecordsReplaceTheInstalledOnesAtTheNextStart) {
    // Both records are maps but have different part numbers and file names, so the old one can't
    // disappear just by being overwritten.
    qel_test::WriteFile("/fs/rwdata/.Version/OLD-MAP_Version.inf",
                        "Varnek Part Number = OLD-MAP\nVersion Number = V_1.0\nType = Map\n");
    qel_test::WriteFile("/fs/rwdata/.Pending/NEW-MAP_Version.inf",
                        "Varnek Part Number = NEW-MAP\nVersion Number = V_2.0\nType = Map\n");
    StartInitialised();
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait));
    // Set by the test in place of a real installation, and only after the first start is over, so
    // that the rebooted process is the one that commits the pending record.
    ASSERT_EQ(mmc_set_image_update(IMG_UPDATE_PENDING), 0);
    const uint64_t mark = sim_.Mark();
    ASSERT_TRUE(sim_.Reboot()) << sim_.Error();
    ASSERT_TRUE(
        sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kLumoActivatedDisplay), kWait, mark));
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait, mark));
    // The three checks belong together: the new record has arrived, it was moved and not copied,
    // and the old map's record is gone.
    EXPECT_TRUE(qel_test::Exists("/fs/rwdata/.Version/NEW-MAP_Version.inf"));
    EXPECT_FALSE(qel_test::Exists("/fs/rwdata/.Pending/NEW-MAP_Version.inf"));
    EXPECT_FALSE(qel_test::Exists("/fs/rwdata/.Version/OLD-MAP_Version.inf"));
    EXPECT_EQ(ImageFlag(), IMG_UPDATE_POST_PROC_1);
}

}  // namespace
