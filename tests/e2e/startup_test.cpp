// Start-up, wake-up, power transitions and reboot of the unit under the
// simulator. Every case runs against the simulator's stand-in unit (so the
// simulator itself is checked) and against the real quarv; behaviour quarv
// does not have yet is skipped with the reason.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "platform/mmcfg.h"
#include "platform/np_store.h"
#include "platform/qel_service.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim/peers/can_shadow.h"
#include "tools/sim/peers/heartbeat.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/peers/system_manager.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;
using e2e::kWait;
using e2e::Unit;

namespace {

constexpr const char* kPm = PowerManagerPeer::kQueue;

class UnitStartup : public ::testing::TestWithParam<Unit> {
  protected:
    // OptionsFor turns the parameter into scenario options, so one test body serves both units.
    // The unit does not run yet: a test can still arm a power cut before StartAndWakeUp starts it.
    UnitStartup() : sim_(e2e::OptionsFor(GetParam())) {}
    // Prints the journal while sim_ still exists, since gtest calls TearDown before it destroys
    // the fixture. HasFailure also covers EXPECT failures, so one wrong field is enough to get the
    // message history.
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& m : sim_.GetJournal().All()) {
                std::printf("%s\n", m.Describe().c_str());
            }
        }
    }

    // Starts the unit and waits for its wake-up; skips when the unit does not
    // speak to the power manager at all (quarv before its frame exists).
    void StartAndWakeUp() {
        // ASSERT and GTEST_SKIP leave just this helper, not the test that called it. Callers must
        // therefore look at IsSkipped and HasFatalFailure straight afterwards, or they would go on
        // with a unit that did not wake up.
        ASSERT_TRUE(sim_.Start()) << sim_.Error();
        const auto req = sim_.WaitFor(Received(kPm, PowerManagerPeer::kGetCurrentStateReq), kWait);
        const std::optional<int> status = sim_.UnitLastStatus();
        if (!req && GetParam() == Unit::kQuarv && !sim_.UnitRunning() && status &&
            WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
            GTEST_SKIP() << "quarv ended without asking the power manager for its state: the "
                            "frame's initialisation and wake-up are not built yet";
        }
        ASSERT_TRUE(req) << "no current-state request";
        EXPECT_EQ(req->source, kUnitQueue);
        EXPECT_TRUE(req->sizeOk);
        const auto done = sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait);
        ASSERT_TRUE(done) << "no wake-up complete";
        EXPECT_GT(done->seq, req->seq);
    }

    Scenario sim_;
};

TEST_P(UnitStartup, AnswersTheStateAndCompletesWakeUp) {
    StartAndWakeUp();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // The state answer went out before the wake-up completed: awake, not in transport mode.
    MessageMatch answer;
    answer.direction = Direction::kSent;
    answer.command = PowerManagerPeer::kGetCurrentStateRes;
    const auto sent = sim_.GetJournal().Matching(answer);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.size(), PowerManagerPeer::kStateAnswerSize);
    EXPECT_EQ(ReadU32(sent[0].payload, 0), PowerManagerPeer::kPowerStateWakeup);
    EXPECT_EQ(ReadU32(sent[0].payload, 16), 0u);
    EXPECT_EQ(sent[0].name, "CID_PM_GET_CURRENT_STATE_RES");
    EXPECT_EQ(sent[0].Field("transport"), "0");
    const auto complete =
        sim_.GetJournal().Matching(Received(kPm, PowerManagerPeer::kWakeupComplete));
    ASSERT_FALSE(complete.empty());
    EXPECT_LT(sent[0].seq, complete[0].seq);
    EXPECT_EQ(complete[0].payload.size(), 0u);
    EXPECT_TRUE(sim_.UnitRunning());
}

TEST_P(UnitStartup, RegistersWithTheSystemManager) {
    StartAndWakeUp();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // No mark is given: the registration may have arrived before the wake-up completed, and an
    // entry already in the journal counts too.
    const auto reg =
        sim_.WaitFor(Received(SystemManagerPeer::kQueue, SystemManagerPeer::kRegisterReq), kWait);
    ASSERT_TRUE(reg) << "no registration on an unprovisioned unit";
    EXPECT_TRUE(reg->sizeOk) << reg->payload.size();
    EXPECT_EQ(reg->source, kUnitQueue);
    EXPECT_EQ(reg->Field("module"), "QUARV");
    EXPECT_EQ(reg->Field("path"), "/fs/mp/apps/");
    EXPECT_EQ(reg->Field("queue"), kUnitQueue);
    EXPECT_EQ(reg->Field("module_id"), "11");
    EXPECT_EQ(reg->Field("critical"), "1");
    EXPECT_EQ(reg->Field("heartbeat_required"), "1");
    ASSERT_NE(sim_.Peer<SystemManagerPeer>(), nullptr);
    EXPECT_EQ(sim_.Peer<SystemManagerPeer>()->Registrations(), 1);
}

TEST_P(UnitStartup, AnswersShutdownSuspendAndMasterReset) {
    StartAndWakeUp();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    PowerManagerPeer* pm = sim_.Peer<PowerManagerPeer>();
    PeerContext ctx = sim_.Context(kPm);
    // Each row pairs a request with the completion the unit owes for it. The lambdas capture pm
    // and ctx by reference, so the table must not outlive this test body. The rows run in order
    // against one unit: a resent request has to follow its first sending, and the unit must still
    // answer after the suspend, reset and emergency messages.
    struct Case {
        const char* what;
        std::function<bool()> send;
        uint32_t answer;
    } cases[] = {
        {"suspend", [&] { return pm->SendSuspend(ctx, PowerManagerPeer::kNormalSuspend); },
         PowerManagerPeer::kSuspendComplete},
        {"master reset", [&] { return pm->SendSuspend(ctx, PowerManagerPeer::kMasterReset); },
         PowerManagerPeer::kMasterResetComplete},
        {"suspend resent", [&] { return pm->ResendSuspend(ctx, PowerManagerPeer::kNormalSuspend); },
         PowerManagerPeer::kSuspendComplete},
        {"emergency shutdown", [&] { return pm->SendEmergencyShutdown(ctx); },
         PowerManagerPeer::kEmergencyShutdownComplete},
        {"shutdown", [&] { return pm->SendShutdown(ctx); }, PowerManagerPeer::kShutdownComplete},
        {"shutdown resent", [&] { return pm->ResendShutdown(ctx); },
         PowerManagerPeer::kShutdownComplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows "suspend" and "suspend resent" expect the same kSuspendComplete, and the two
        // shutdown rows share kShutdownComplete. The mark keeps the first answer from passing for
        // the second. It is taken before the send, because a quick answer could otherwise lie
        // ahead of it and be missed.
        const uint64_t mark = sim_.Mark();
        ASSERT_TRUE(c.send());
        EXPECT_TRUE(sim_.WaitFor(Received(kPm, c.answer), kWait, mark));
    }
}

TEST_P(UnitStartup, RebootStartsTheToggledPartition) {
    StartAndWakeUp();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // What an installation leaves: the passive partition chosen for the next
    // start and images waiting for activation.
    ASSERT_EQ(mmc_toggle_apps_ifs(), 0);
    ASSERT_EQ(mmc_set_image_update(IMG_UPDATE_PENDING), 0);
    const uint64_t mark = sim_.Mark();
    ASSERT_TRUE(sim_.Reboot()) << sim_.Error();
    // Reboot returns with the unit started again, so the start count and the reboot entry can be
    // read without waiting; the wake-up still needs a wait.
    EXPECT_EQ(sim_.UnitStarts(), 2);
    const auto boot = sim_.GetJournal().Matching(Event("reboot"), mark);
    ASSERT_EQ(boot.size(), 1u);
    EXPECT_EQ(boot[0].Field("active"), "B");
    EXPECT_EQ(boot[0].Field("image_update"), std::to_string(IMG_UPDATE_ACTIVATED));
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait, mark));
    qel::BootState state;
    ASSERT_TRUE(qel::ReadBootState(&state));
    EXPECT_EQ(state.active, 'B');
    const std::string log = sim_.UnitLog();
    // The unit's own log must agree with the boot state: hd0t177 belongs to the first start and
    // hd0t178 to the second, after the toggle.
    EXPECT_TRUE(e2e::LogShowsActivePartition(log, "/dev/hd0t177", 1)) << log;
    EXPECT_TRUE(e2e::LogShowsActivePartition(log, "/dev/hd0t178", 2)) << log;
}

// The stand-in's cues play what quarv does only within an update (its reboot
// request and its record writes); quarv's own are shown by the USB update tests.
class StandinStartup : public UnitStartup {};

// Here the unit itself asks for the reboot, so each step is searched from the sequence number of
// the one before: request, reboot, wake-up. That chain keeps the first start's wake-up from being
// taken for the second's.
TEST_P(StandinStartup, RebootRequestRestartsTheUnit) {
    StartAndWakeUp();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(mmc_toggle_apps_ifs(), 0);
    const uint64_t mark = sim_.Mark();
    ASSERT_TRUE(sim_.Send("quarv-sim", 0x5EB0));  // the stand-in's cue to ask for a reboot
    const auto req = sim_.WaitFor(Received(kPm, PowerManagerPeer::kColdRebootReq), kWait, mark);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->Field("value"), "0");
    const auto reboot = sim_.WaitFor(Event("reboot"), kWait, req->seq);
    ASSERT_TRUE(reboot);
    EXPECT_EQ(reboot->Field("active"), "B");
    // The old process ended before the boot; the new one wakes up again.
    const auto ended = sim_.GetJournal().Matching(Event("unit ended"), req->seq);
    ASSERT_FALSE(ended.empty());
    EXPECT_LT(ended[0].seq, reboot->seq);
    EXPECT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait, reboot->seq));
    EXPECT_TRUE(sim_.WaitForStarts(2, kWait));
    EXPECT_EQ(sim_.Peer<PowerManagerPeer>()->RebootRequests(), 1);
    EXPECT_TRUE(e2e::LogShowsActivePartition(sim_.UnitLog(), "/dev/hd0t178", 2));
}

TEST_P(UnitStartup, PowerCutAtWakeUpCompleteAndRestart) {
    // Armed before the start because the trigger message comes during StartAndWakeUp. That message
    // is still recorded, so the helper finds its wake-up complete and succeeds although the power
    // goes at that point.
    sim_.PowerCutAt(Received(kPm, PowerManagerPeer::kWakeupComplete));
    StartAndWakeUp();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const auto cut = sim_.WaitFor(Event("power cut"), kWait);
    ASSERT_TRUE(cut);
    const auto ended = sim_.WaitFor(Event("unit ended"), kWait, cut->seq);
    ASSERT_TRUE(ended);
    // Signal 9 is SIGKILL, which a process cannot catch: the unit gets no chance to clean up, as
    // with a real loss of power.
    EXPECT_EQ(ended->Field("status"), "signal 9");
    EXPECT_FALSE(sim_.UnitRunning());
    // Nothing more can come from a dead unit: the wait gives up without its time-out.
    EXPECT_FALSE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kShutdownComplete), kWait));

    const uint64_t mark = sim_.Mark();
    ASSERT_TRUE(sim_.Restart()) << sim_.Error();
    EXPECT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait, mark));
    EXPECT_TRUE(sim_.UnitRunning());  // the cut happens once
    EXPECT_EQ(sim_.UnitStarts(), 2);
}

TEST_P(UnitStartup, PowerCutAtTheSecondRegistrationAfterAReboot) {
    // The 2 asks for the second match, counted across starts: the first run registers once, the
    // reboot starts the unit again, and its registration is number two.
    sim_.PowerCutAt(Received(SystemManagerPeer::kQueue, SystemManagerPeer::kRegisterReq), 2);
    StartAndWakeUp();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // The first registration must be in before the reboot. If the reboot came earlier, the next
    // run's registration could be the first match and the cut would not happen.
    ASSERT_TRUE(
        sim_.WaitFor(Received(SystemManagerPeer::kQueue, SystemManagerPeer::kRegisterReq), kWait));
    EXPECT_TRUE(sim_.UnitRunning());  // the first one passes
    ASSERT_TRUE(sim_.Reboot()) << sim_.Error();
    const auto cut = sim_.WaitFor(Event("power cut"), kWait);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(sim_.WaitFor(Event("unit ended"), kWait, cut->seq));
    EXPECT_FALSE(sim_.UnitRunning());
    EXPECT_EQ(sim_.Peer<SystemManagerPeer>()->Registrations(), 2);
    EXPECT_EQ(sim_.UnitStarts(), 2);
}

TEST_P(UnitStartup, PublishesItsAvailabilityAndOpensTheServicesSessions) {
    StartAndWakeUp();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const auto available =
        sim_.WaitFor(Notified(HmiPeer::kQueue, HmiPeer::kUnitAvailability), kWait);
    ASSERT_TRUE(available) << "no \"OVRA/Availability\" from the unit";
    EXPECT_EQ(available->payload, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(sim_.Peer<HmiPeer>()->UnitAvailability(), std::optional<uint32_t>(1));

    // Each service announced itself as the unit subscribed; the unit opened a session on both.
    for (const char* service : {CanShadowPeer::kQueue, HeartBeatPeer::kQueue}) {
        SCOPED_TRACE(service);
        const auto open = sim_.WaitFor(Received(service, qel::kCmdSessionOpenRequest), kWait);
        ASSERT_TRUE(open);
        EXPECT_EQ(open->source, kUnitQueue);
        EXPECT_TRUE(open->sizeOk);
    }
    EXPECT_TRUE(sim_.Peer<CanShadowPeer>()->Sessions().IsOpen(kUnitQueue));
    HeartBeatPeer* hb = sim_.Peer<HeartBeatPeer>();
    ASSERT_TRUE(hb->Sessions().IsOpen(kUnitQueue));
    PeerContext ctx = sim_.Context(HeartBeatPeer::kQueue);
    for (int poll = 1; poll <= 2; ++poll) {
        // A fresh mark for each poll, or the answer to poll 1 would satisfy poll 2.
        const uint64_t mark = sim_.Mark();
        ASSERT_TRUE(hb->Poll(ctx));
        const auto answer = sim_.WaitFor(
            Received(HeartBeatPeer::kQueue, HeartBeatPeer::kHeartbeatRes), kWait, mark);
        ASSERT_TRUE(answer) << "poll " << poll << " not answered";
        EXPECT_EQ(answer->source, kUnitQueue);
        EXPECT_EQ(answer->Field("in_session"), "1");
    }
    // Two polls, two answers: a repeated or unprompted answer would raise the first count, and one
    // given without a session the second.
    EXPECT_EQ(hb->Answers(), 2);
    EXPECT_EQ(hb->AnswersOutsideSession(), 0);
}

TEST_P(StandinStartup, PowerCutAtTheThirdWriteOfARecord) {
    StartAndWakeUp();
    if (HasFatalFailure()) {
        return;
    }
    constexpr const char* kRecord = "Standin/WriteCount";
    // Armed before the first cue so that the count starts at the first write. Writes 1 and 2 pass;
    // write 3 is stored and then the power goes.
    sim_.PowerCutAtWrite(kRecord, 3);
    for (int write = 1; write <= 3; ++write) {
        SCOPED_TRACE(write);
        ASSERT_TRUE(sim_.UnitRunning());  // the earlier writes did not cut
        const uint64_t mark = sim_.Mark();
        ASSERT_TRUE(sim_.Send("quarv-sim", 0x5EB1));  // the stand-in's cue to write once more
        const auto stored = sim_.WaitFor(RecordStored(kRecord), kWait, mark);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->Field("write"), std::to_string(write));
    }
    const auto cut = sim_.WaitFor(Event("power cut"), kWait);
    ASSERT_TRUE(cut);
    const auto ended = sim_.WaitFor(Event("unit ended"), kWait, cut->seq);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->Field("status"), "signal 9");
    // Gives up once the unit no longer counts as running, so the restart below may start it.
    EXPECT_FALSE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kShutdownComplete), kWait));
    EXPECT_EQ(sim_.GetJournal().Matching(RecordStored(kRecord)).size(), 3u);
    qel::StoredValue value;
    ASSERT_TRUE(qel::LoadValue(kRecord, &value));
    // The cut comes after the third write has reached the store, so the record holds a
    // little-endian 3 and not the 2 of the write before.
    EXPECT_EQ(value.data, (std::vector<uint8_t>{3, 0, 0, 0}));

    // The next start reads the third write back and goes on from it; the cut was once.
    const uint64_t mark = sim_.Mark();
    ASSERT_TRUE(sim_.Restart()) << sim_.Error();
    ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait, mark));
    EXPECT_NE(sim_.UnitLog().find("Write count read back 3"), std::string::npos) << sim_.UnitLog();
    ASSERT_TRUE(sim_.Send("quarv-sim", 0x5EB1));
    const auto fourth = sim_.WaitFor(RecordStored(kRecord), kWait, mark);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->Field("write"), "4");
    ASSERT_TRUE(qel::LoadValue(kRecord, &value));
    // The count went on from 3 to 4 across the restart; a unit that had lost its record could not
    // have continued it.
    EXPECT_EQ(value.data, (std::vector<uint8_t>{4, 0, 0, 0}));
    EXPECT_TRUE(sim_.UnitRunning());
}

INSTANTIATE_TEST_SUITE_P(Units, UnitStartup, ::testing::Values(Unit::kStandin, Unit::kQuarv),
                         [](const ::testing::TestParamInfo<Unit>& i) {
                             return e2e::UnitName(i.param);
                         });
INSTANTIATE_TEST_SUITE_P(Units, StandinStartup, ::testing::Values(Unit::kStandin),
                         [](const ::testing::TestParamInfo<Unit>& i) {
                             return e2e::UnitName(i.param);
                         });

}  // namespace
