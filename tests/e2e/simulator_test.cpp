// The simulator's own behaviour, checked from the unit's side: the test opens
// the unit's queue itself and sees exactly what the peers send, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/command_execute.h"
#include "platform/mc_inbox.h"
#include "platform/mc_queue.h"
#include "platform/np_service.h"
#include "platform/np_store.h"
#include "platform/np_subscriptions.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_notify.h"
#include "platform/qel_service.h"
#include "platform/unique_fd.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim/peer_registry.h"
#include "tools/sim/peers/can_shadow.h"
#include "tools/sim/peers/heartbeat.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/scenario.h"
#include "tools/sim/stick.h"

using namespace quarv_sim;
using e2e::kWait;

namespace {

namespace fs = std::filesystem;

// A notification or message as the unit's queue received it.
struct Arrived {
    // For a notification this is the delivering service, not the peer that published it.
    std::string source;
    uint32_t command = 0;
    // Empty for a plain message, which is how the tests tell the two kinds apart.
    std::string notification;
    // For a notification, only what follows the header.
    std::vector<uint8_t> data;
};

// Plays the unit's side: owns "USBUPDT_MID" and sends from it.
class FakeUnit {
  public:
    FakeUnit() {
        // The status is dropped; a failed open shows as a null inbox, which Ok() reports. Next()
        // uses the inbox without a check, so Ok() has to be asserted first.
        eQelStatus st = QEL_STATUS_SUCCESS;
        inbox_ = qel::Inbox::Open(kUnitQueue, &st);
    }
    bool Ok() const { return inbox_ != nullptr; }
    // The source can be set freely, so a test can speak as another process while still owning only
    // the unit's queue.
    bool Send(const std::string& to, uint32_t command, const std::vector<uint8_t>& data = {},
              const char* source = kUnitQueue) {
        // A sender is opened and closed for each message, so nothing is held between calls. A
        // queue that can't be opened gives false, just as a failed send does.
        McHandle s = McOpenSender(to.c_str());
        if (s == nullptr) {
            return false;
        }
        const eQelStatus st = McSend(s, source, command, static_cast<uint32_t>(data.size()),
                                     data.empty() ? nullptr : data.data());
        // Closed before the status is looked at, so the handle is released after a failed send
        // too.
        McClose(s);
        return st == QEL_STATUS_SUCCESS;
    }
    // Next arrival within the wait; notifications are split into name and data.
    std::optional<Arrived> Next(std::chrono::milliseconds wait = kWait) {
        qel::Message m;
        // The wait is turned into a fixed end time on the steady clock, so a change of the wall
        // clock can't stretch or shorten it.
        if (!inbox_->PopUntil(std::chrono::steady_clock::now() + wait, &m)) {
            return std::nullopt;
        }
        Arrived a;
        a.source = m.source;
        a.command = m.command;
        a.data = m.data;
        // A notification too short for its header is passed on as it came, with an empty name and
        // all its bytes, so a test would see the malformed data instead of a read past its end.
        if (m.command == qel::kCmdNotification &&
            m.data.size() >= sizeof(qel::NotificationHeader)) {
            qel::NotificationHeader hdr;
            // Copied out because the byte buffer need not be aligned for the header type.
            std::memcpy(&hdr, m.data.data(), sizeof(hdr));
            // A name that fills its whole field would have no end; the last byte is forced to zero
            // so that the string stops inside the header.
            hdr.name[sizeof(hdr.name) - 1] = '\0';
            a.notification = hdr.name;
            a.data.erase(a.data.begin(), a.data.begin() + sizeof(hdr));
        }
        return a;
    }

  private:
    std::unique_ptr<qel::Inbox> inbox_;
};

// The scenario gets no unit command, so the only traffic on the unit's side is what a test sends
// and reads itself. Since Next() takes arrivals in turn, each test has to consume every expected
// message before it can claim silence.
class Simulator : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Start()) << sim_.Error();
        ASSERT_TRUE(unit_.Ok());
    }
    Scenario sim_{ScenarioOptions{}};  // peers only: the test is the unit
    // Constructed before SetUp starts the scenario, so the unit's queue is already open when the
    // peers begin. Members are destroyed in reverse order, so it closes before sim_ ends.
    FakeUnit unit_;
};

// Peers are found by queue name. A name that is already taken is refused instead of replaced, and
// an unknown name makes a null peer, which callers have to expect.
TEST(PeerRegistryTest, HoldsThePeersOfTheFrame) {
    const std::vector<std::string> q = PeerRegistry::Instance().Queues();
    for (const char* name :
         {"PowerManager", "HMI_MID", "SYSMGR_MID", "HeartBeat", "VS_CANShadow"}) {
        EXPECT_NE(std::find(q.begin(), q.end(), name), q.end()) << name;
    }
    EXPECT_FALSE(PeerRegistry::Instance().Add("PowerManager", [] { return nullptr; }));
    EXPECT_EQ(PeerRegistry::Instance().Make("NoSuchQueue"), nullptr);
}

TEST_F(Simulator, StateRequestIsAnswered) {
    ASSERT_TRUE(unit_.Send(PowerManagerPeer::kQueue, PowerManagerPeer::kGetCurrentStateReq));
    const auto answer = unit_.Next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->source, "PowerManager");
    EXPECT_EQ(answer->command, PowerManagerPeer::kGetCurrentStateRes);
    ASSERT_EQ(answer->data.size(), 32u);
    // The word at offset 0 is the power state and the one at 16 the transport mode. These are the
    // default answers; SetStateAnswer changes them in the transport-mode test below.
    EXPECT_EQ(ReadU32(answer->data, 0), 1u);
    EXPECT_EQ(ReadU32(answer->data, 16), 0u);
    // Nothing else: the services greet subscribers, not the state request.
    EXPECT_FALSE(unit_.Next(std::chrono::milliseconds(100)));
}

TEST_F(Simulator, ServicesGreetEachNewSubscriber) {
    const char* names[] = {"SysMgr/SysMgrRegistrationReady", "HeartBeat/Available",
                           "CANShadow/Availability", "CANShadow/VIN"};
    std::map<std::string, Arrived> announced;
    for (const char* name : names) {
        // One subscription at a time, with its greeting read before the next is made, so each
        // arrival can be checked against the name that caused it.
        ASSERT_EQ(qel::AddSubscription(name, kUnitQueue), QEL_STATUS_SUCCESS) << name;
        const auto a = unit_.Next();
        ASSERT_TRUE(a) << "no greeting for " << name;
        EXPECT_EQ(a->command, qel::kCmdNotification);
        EXPECT_EQ(a->source, kNotificationDeliverySource);
        EXPECT_EQ(a->notification, name);
        // Kept by name so that the payloads can be checked after the loop; the first two greetings
        // carry none, the CAN ones do.
        announced[a->notification] = *a;
    }
    EXPECT_TRUE(announced["SysMgr/SysMgrRegistrationReady"].data.empty());
    EXPECT_TRUE(announced["HeartBeat/Available"].data.empty());
    ASSERT_EQ(announced["CANShadow/Availability"].data.size(), 4u);
    EXPECT_EQ(ReadU32(announced["CANShadow/Availability"].data, 0), 1u);
    const std::vector<uint8_t>& vin = announced["CANShadow/VIN"].data;
    // The record has a fixed size, larger than the text, and its last byte is zero, so a reader
    // that takes it as a C string stops inside the record.
    ASSERT_EQ(vin.size(), CanShadowPeer::kVinRecordSize);
    EXPECT_EQ(ReadText(vin, 0, vin.size()), CanShadowPeer::kDefaultVin);
    EXPECT_EQ(vin.back(), 0);
    EXPECT_FALSE(unit_.Next(std::chrono::milliseconds(100)));

    // The journal tells who published to whom (recorded once the publication returned).
    MessageMatch sent;
    sent.direction = Direction::kSent;
    sent.name = "CANShadow/VIN";
    ASSERT_TRUE(sim_.WaitFor(sent, kWait));
    const auto vinSent = sim_.GetJournal().Matching(sent);
    // Exactly one entry: the greeting went out once, to the one subscriber, and not again when
    // other names were subscribed.
    ASSERT_EQ(vinSent.size(), 1u);
    EXPECT_EQ(vinSent[0].source, CanShadowPeer::kQueue);
    EXPECT_EQ(vinSent[0].Field("subscribers"), kUnitQueue);

    // A notification nobody subscribed to reaches nobody.
    ASSERT_TRUE(sim_.Publish(HeartBeatPeer::kQueue, "HeartBeat/Unavailable"));
    EXPECT_FALSE(unit_.Next(std::chrono::milliseconds(100)));
}

// Covers both ways a value reaches a peer: at once, when the peer is subscribed as the unit
// publishes, and later from the store, when it subscribes after the publication.
TEST_F(Simulator, PeersHearWhatTheUnitPublishesAndItsStoredValues) {
    const uint32_t one = 1;
    McHandle nps = McOpenSender(qel::kNpServiceName);
    ASSERT_NE(nps, nullptr);
    ASSERT_EQ(NPPublishNotification(nps, kUnitQueue, HmiPeer::kUnitAvailability, &one, 4),
              QEL_STATUS_SUCCESS);
    const auto heard = sim_.WaitFor(Notified(HmiPeer::kQueue, HmiPeer::kUnitAvailability), kWait);
    ASSERT_TRUE(heard);
    // The integer 1 travels as four bytes, lowest first.
    EXPECT_EQ(heard->payload, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(sim_.Peer<HmiPeer>()->UnitAvailability(), std::optional<uint32_t>(1));

    // A stored value reaches a later subscriber at once, as on the platform.
    const char* stored = "OVRA/OVRA_LastUpdateCheck";
    // Registered as stored before anything is published; the late subscriber below depends on the
    // value being kept.
    ASSERT_EQ(qel::RegisterPublication(stored, qel::kStoredNotification, 16), QEL_STATUS_SUCCESS);
    const std::vector<uint8_t> date = {0xE8, 0x07, 5, 17};
    ASSERT_EQ(NPPublishNotification(nps, kUnitQueue, stored, date.data(), 4), QEL_STATUS_SUCCESS);
    McClose(nps);
    // Shows that SYSMGR_MID heard nothing at publication time, so what arrives after Subscribe can
    // only be the kept value.
    EXPECT_FALSE(sim_.WaitFor(Notified("SYSMGR_MID", stored), std::chrono::milliseconds(100)));
    ASSERT_TRUE(sim_.Subscribe("SYSMGR_MID", stored));
    const auto late = sim_.WaitFor(Notified("SYSMGR_MID", stored), kWait);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->payload, date);
    // Subscribing for a queue without a peer fails and is reported as false.
    EXPECT_FALSE(sim_.Subscribe("NoSuchPeer", stored));
}

// Runs a malformed request, an opening and a closing against both services that hold sessions,
// then checks the journal and the session table. The client picks its own number, the service
// answers with one of its own, and the close request has to name both.
TEST_F(Simulator, ServicesAnswerSessionsWithThePlatformsProtocol) {
    auto wire = [](uint32_t client, uint32_t service) {
        // Four words: magic, client session, service session and a status of 0. They are read back
        // below at offsets 0, 4, 8 and 12.
        qel::SessionWire w{qel::kSessionMagic, client, service, 0};
        const auto* b = reinterpret_cast<const uint8_t*>(&w);
        return std::vector<uint8_t>(b, b + sizeof(w));
    };
    for (const char* service : {HeartBeatPeer::kQueue, CanShadowPeer::kQueue}) {
        SCOPED_TRACE(service);
        // Not the platform's protocol: no answer.
        ASSERT_TRUE(unit_.Send(service, qel::kCmdSessionOpenRequest, {1, 2, 3}));
        EXPECT_FALSE(unit_.Next(std::chrono::milliseconds(100)));

        // The service session is 0 here because the service has not yet given one out; the answer
        // repeats 41 and fills in the service's number.
        ASSERT_TRUE(unit_.Send(service, qel::kCmdSessionOpenRequest, wire(41, 0)));
        const auto opened = unit_.Next();
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->source, service);
        EXPECT_EQ(opened->command, qel::kCmdSessionOpened);
        ASSERT_EQ(opened->data.size(), sizeof(qel::SessionWire));
        EXPECT_EQ(ReadU32(opened->data, 0), qel::kSessionMagic);
        EXPECT_EQ(ReadU32(opened->data, 4), 41u);
        // Has to be kept, since the close request below names it. Zero would look the same as the
        // "none yet" of the opening request.
        const uint32_t serviceSession = ReadU32(opened->data, 8);
        EXPECT_NE(serviceSession, 0u);
        EXPECT_EQ(ReadI32(opened->data, 12), 0);

        ASSERT_TRUE(unit_.Send(service, qel::kCmdSessionCloseRequest, wire(41, serviceSession)));
        const auto closed = unit_.Next();
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->command, qel::kCmdSessionClosed);
        // The confirmation equals the close request word for word, with the status still 0.
        EXPECT_EQ(closed->data, wire(41, serviceSession));
        ASSERT_TRUE(sim_.WaitFor(Received(service, qel::kCmdSessionCloseRequest), kWait));

        MessageMatch answers;
        answers.direction = Direction::kSent;
        answers.source = service;
        const auto sent = sim_.GetJournal().Matching(answers);
        // Two answers to three requests: the malformed one left no entry on the sending side.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].name, "SESSION_OPENED");
        EXPECT_EQ(sent[0].Field("client_session"), "41");
        EXPECT_EQ(sent[1].name, "SESSION_CLOSED");
    }
    // Opened() still counts the session after it was closed, while Clients() lists only those
    // still open. The malformed request added to neither.
    EXPECT_EQ(sim_.Peer<CanShadowPeer>()->Sessions().Opened(), 1);
    EXPECT_TRUE(sim_.Peer<CanShadowPeer>()->Sessions().Clients().empty());
}

// A poll needs an open session. The test walks through the states in order: no session, opened by
// the unit, polled and answered, then closed by the service.
TEST_F(Simulator, HeartbeatPollsGoThroughTheUnitsSession) {
    HeartBeatPeer* hb = sim_.Peer<HeartBeatPeer>();
    PeerContext ctx = sim_.Context(HeartBeatPeer::kQueue);
    EXPECT_FALSE(hb->Poll(ctx));  // no session yet
    ASSERT_TRUE(unit_.Send(HeartBeatPeer::kQueue, 0xE0));
    ASSERT_TRUE(sim_.WaitFor(Received(HeartBeatPeer::kQueue, 0xE0), kWait));
    // An answer without a session has its own counter, which is why Answers() is 1 at the end
    // although the unit sent two.
    EXPECT_EQ(hb->AnswersOutsideSession(), 1);

    const qel::SessionWire w{qel::kSessionMagic, 7, 0, 0};
    const auto* b = reinterpret_cast<const uint8_t*>(&w);
    ASSERT_TRUE(unit_.Send(HeartBeatPeer::kQueue, qel::kCmdSessionOpenRequest,
                           std::vector<uint8_t>(b, b + sizeof(w))));
    // Must be taken off the queue, or the next read would return it in place of the poll.
    ASSERT_TRUE(unit_.Next());  // session opened
    ASSERT_TRUE(hb->Poll(ctx));
    const auto poll = unit_.Next();
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->source, HeartBeatPeer::kQueue);
    EXPECT_EQ(poll->command, HeartBeatPeer::kHeartbeatReq);
    // The unit already sent 0xE0 once before the session was opened. Without the mark the wait
    // would find that older entry, whose in_session is not 1.
    const uint64_t mark = sim_.Mark();
    ASSERT_TRUE(unit_.Send(HeartBeatPeer::kQueue, HeartBeatPeer::kHeartbeatRes));
    const auto answer = sim_.WaitFor(Received(HeartBeatPeer::kQueue, 0xE0), kWait, mark);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Field("in_session"), "1");
    EXPECT_EQ(hb->Answers(), 1);
    // The service may end the session itself; no poll goes out after that.
    ASSERT_TRUE(hb->CloseSession(ctx));
    const auto closed = unit_.Next();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->command, qel::kCmdSessionClosed);
    // The close names the client's number, 7, at offset 4, so the unit can tell which of its
    // sessions ended.
    EXPECT_EQ(ReadU32(closed->data, 4), 7u);
    EXPECT_FALSE(hb->Poll(ctx));
    // With the session gone there is nothing left to close, so a second call returns false and
    // doesn't send again.
    EXPECT_FALSE(hb->CloseSession(ctx));
}

TEST_F(Simulator, TransportModeAnswerAndRequestsOfOtherSources) {
    // Changes the answer for later requests only; it sends nothing by itself.
    sim_.Peer<PowerManagerPeer>()->SetStateAnswer(1, true);
    // Another process asking is recorded but not answered: the answer is the unit's.
    ASSERT_TRUE(
        unit_.Send(PowerManagerPeer::kQueue, PowerManagerPeer::kGetCurrentStateReq, {}, "HMI_MID"));
    ASSERT_TRUE(
        sim_.WaitFor(Received("PowerManager", PowerManagerPeer::kGetCurrentStateReq), kWait));
    // The journal has already shown the request arriving, so this silence means the peer ignored
    // it, not that it was slow to receive it.
    EXPECT_FALSE(unit_.Next(std::chrono::milliseconds(200)));

    ASSERT_TRUE(unit_.Send(PowerManagerPeer::kQueue, PowerManagerPeer::kGetCurrentStateReq));
    const auto answer = unit_.Next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(ReadU32(answer->data, 16), PowerManagerPeer::kTransportMode);
}

// Table-driven: each row names a send call and the exact arrival it must cause. Published levels
// and direct commands share the table, and an empty notification name marks a direct command.
TEST_F(Simulator, PowerLevelsReachTheUnitAsTheirNotificationsAndCommands) {
    for (const char* name : {"PwrMgr/Power/Level3", "PwrMgr/Power/LevelRE", "PwrMgr/Power/LevelS",
                             "PwrMgr/Power/LevelE", "PwrMgr/Power/LevelSP",
                             "PwrMgr/Power/VMCUTargetMode", "PwMgr/IgnitionCount"}) {
        // Subscribed before the first send, since a publication reaches only those already
        // subscribed; a missing name would make its row time out.
        ASSERT_EQ(qel::AddSubscription(name, kUnitQueue), QEL_STATUS_SUCCESS) << name;
    }
    PowerManagerPeer* pm = sim_.Peer<PowerManagerPeer>();
    PeerContext ctx = sim_.Context(PowerManagerPeer::kQueue);
    // Used for both the wake-up and its resend, because the direct command must repeat the same
    // bytes that the notification carried.
    const std::vector<uint8_t> normalWake = PowerManagerPeer::WakeupRecord(1, 1, false);
    const std::vector<uint8_t> master = {1, 0, 0, 0};
    struct Case {
        const char* what;
        // The lambdas hold pm and ctx by reference, so both have to outlive the table.
        std::function<bool()> send;
        uint32_t command;
        std::string notification;
        std::vector<uint8_t> data;
    } cases[] = {
        {"wake-up", [&] { return pm->SendWakeup(ctx); }, qel::kCmdNotification,
         "PwrMgr/Power/Level3", normalWake},
        {"resume", [&] { return pm->SendResume(ctx); }, qel::kCmdNotification,
         "PwrMgr/Power/LevelRE", PowerManagerPeer::WakeupRecord(1, 3, false)},
        {"shutdown",
         [&] { return pm->SendShutdown(ctx); },
         qel::kCmdNotification,
         "PwrMgr/Power/LevelS",
         {}},
        {"emergency",
         [&] { return pm->SendEmergencyShutdown(ctx); },
         qel::kCmdNotification,
         "PwrMgr/Power/LevelE",
         {}},
        {"master reset", [&] { return pm->SendSuspend(ctx, 1); }, qel::kCmdNotification,
         "PwrMgr/Power/LevelSP", master},
        {"resend wake-up", [&] { return pm->ResendWakeup(ctx); }, PowerManagerPeer::kResendWakeup,
         "", normalWake},
        {"resend shutdown",
         [&] { return pm->ResendShutdown(ctx); },
         PowerManagerPeer::kResendShutdown,
         "",
         {}},
        {"resend suspend", [&] { return pm->ResendSuspend(ctx, 1); },
         PowerManagerPeer::kResendSuspend, "", master},
        {"vhm",
         [&] { return pm->SendVhmTargetMode(ctx); },
         qel::kCmdNotification,
         "PwrMgr/Power/VMCUTargetMode",
         {}},
        {"ignition",
         [&] { return pm->SendIgnitionCount(ctx, 7); },
         qel::kCmdNotification,
         "PwMgr/IgnitionCount",
         {7, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.send());
        // Exactly one arrival is read per row. A call that sent two messages would make the next
        // row fail, not its own.
        const auto a = unit_.Next();
        ASSERT_TRUE(a);
        // Published levels come from the delivery service, direct commands from the power
        // manager's own queue.
        EXPECT_EQ(a->source, c.notification.empty() ? "PowerManager" : kNotificationDeliverySource);
        EXPECT_EQ(a->command, c.command);
        EXPECT_EQ(a->notification, c.notification);
        EXPECT_EQ(a->data, c.data);
    }
    MessageMatch resent;
    resent.direction = Direction::kSent;
    resent.command = PowerManagerPeer::kResendWakeup;
    const auto resend = sim_.GetJournal().Matching(resent);
    // The wake-up before it was a notification and has another command, so only the resend
    // matches.
    ASSERT_EQ(resend.size(), 1u);
    EXPECT_EQ(resend[0].name, "CID_PM_RESEND_WAKEUP");
    EXPECT_EQ(resend[0].Field("wake_mode"), "1");
    // The wake-up record: power state, two unused words, transport word, wake mode, unused.
    const std::vector<uint8_t> transport = PowerManagerPeer::WakeupRecord(1, 5, true);
    // Offset 12 is the fourth word, after the state and the two unused ones. For WakeupRecord(1,
    // 5, true) it holds 0x11, and the wake mode 5 follows at 16.
    ASSERT_EQ(transport.size(), PowerManagerPeer::kWakeupRecordSize);
    EXPECT_EQ(ReadU32(transport, 12), 0x11u);
    EXPECT_EQ(ReadU32(transport, 16), 5u);
}

// Checks the two views the simulator keeps of the same traffic: the peer's own lists hold what a
// user would have been shown, the journal holds each message as it came, malformed ones included.
TEST_F(Simulator, HmiRecordsProgressErrorsAndCompletion) {
    auto progress = [](uint8_t n, uint8_t count) {
        // Package number and count are the first two bytes; the rest stays zero, but the full size
        // is needed for the message to be accepted.
        std::vector<uint8_t> p(HmiPeer::kUpdateStatusSize, 0);
        p[0] = n;
        p[1] = count;
        return p;
    };
    std::vector<uint8_t> error;
    PutText(&error, "PKG_ERR04", HmiPeer::kErrorTextSize);
    ASSERT_TRUE(unit_.Send("HMI_MID", HmiPeer::kInstallProgress, progress(1, 3)));
    ASSERT_TRUE(unit_.Send("HMI_MID", HmiPeer::kInstallProgress, progress(2, 3)));
    ASSERT_TRUE(unit_.Send("HMI_MID", HmiPeer::kInstallProgress, {1, 3}));  // too short
    ASSERT_TRUE(unit_.Send("HMI_MID", HmiPeer::kErrorCode, error));
    ASSERT_TRUE(unit_.Send("HMI_MID", HmiPeer::kRebooting));
    ASSERT_TRUE(unit_.Send("HMI_MID", HmiPeer::kInstallationCompleted, {1, 0, 0, 0}));
    // Completion is sent last, so once it is in the journal the earlier messages are taken to have
    // been handled too.
    ASSERT_TRUE(sim_.WaitFor(Received("HMI_MID", HmiPeer::kInstallationCompleted), kWait));

    HmiPeer* hmi = sim_.Peer<HmiPeer>();
    const auto shown = hmi->ProgressShown();
    // Three progress messages were sent, but the two-byte one is not shown, so entry 1 is package
    // 2 of 3.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].package, 2);
    EXPECT_EQ(shown[1].count, 3);
    EXPECT_EQ(hmi->ErrorsShown(), std::vector<std::string>{"PKG_ERR04"});
    EXPECT_EQ(hmi->Completions(), std::vector<uint32_t>{1});
    EXPECT_EQ(hmi->RebootNotices(), 1);

    const auto all = sim_.GetJournal().Matching(Received("HMI_MID", HmiPeer::kInstallProgress));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "OVRA_MSG_INSTALL_PROGRESS");
    EXPECT_EQ(all[0].Field("package"), "1");
    EXPECT_EQ(all[0].Field("count"), "3");
    EXPECT_TRUE(all[0].sizeOk);
    // The short message stays in the journal with its two bytes and is only flagged, so a test can
    // still find a wrong size sent by the unit.
    EXPECT_FALSE(all[2].sizeOk);
    EXPECT_EQ(all[2].payload.size(), 2u);
}

TEST_F(Simulator, HmiSendsTheUsersRequests) {
    PeerContext ctx = sim_.Context(HmiPeer::kQueue);
    ASSERT_TRUE(sim_.Peer<HmiPeer>()->Request(ctx, HmiPeer::kUserSelectCuStartReq));
    const auto a = unit_.Next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->source, "HMI_MID");
    // Compared with the plain number, not with the constant used for sending, so a changed
    // constant is noticed here.
    EXPECT_EQ(a->command, 34048u);
    EXPECT_TRUE(a->data.empty());
}

// Every later "wait after this point" in the tests rests on this rule: an entry from before the
// mark never satisfies a wait, even if it is otherwise the same.
TEST_F(Simulator, WaitsLookOnlyAfterTheirMarkAndEndAtTheTimeOut) {
    ASSERT_TRUE(unit_.Send("HeartBeat", 0xE0));
    const auto first = sim_.WaitFor(Received("HeartBeat", 0xE0), kWait);
    ASSERT_TRUE(first);
    const uint64_t mark = sim_.Mark();
    // The first 0xE0 is still in the journal but lies before the mark, so the wait runs into its
    // limit and comes back empty.
    EXPECT_FALSE(sim_.WaitFor(Received("HeartBeat", 0xE0), std::chrono::milliseconds(100), mark));
    ASSERT_TRUE(unit_.Send("HeartBeat", 0xE0));
    const auto second = sim_.WaitFor(Received("HeartBeat", 0xE0), kWait, mark);
    ASSERT_TRUE(second);
    EXPECT_GT(second->seq, first->seq);
}

TEST_F(Simulator, StickInsertAndRemoveAsTheUnitSeesThem) {
    // Readers as the unit's watchers hold them; the runner keeps writers open.
    qel::UniqueFd mounts(::open(kPpsMountChanges, O_RDONLY | O_NONBLOCK));
    qel::UniqueFd ejects(::open(kEjectDevice, O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(mounts.Valid());
    ASSERT_TRUE(ejects.Valid());
    const fs::path stick = "/tmp/stick";
    fs::create_directories(stick / "Packages");
    std::ofstream(stick / "install.lst") << "[LUMOGen3.0_A]\n";
    std::ofstream(stick / "Packages" / "a.tar.gz") << "archive";
    // The link points outside the stick. It must arrive as a link; following it would copy a file
    // of the host in its place.
    fs::create_symlink("/etc/passwd", stick / "Packages" / "link.tar.gz");
    // Something left on the mount point from before, to show that an insertion replaces the
    // contents and doesn't merge into them.
    std::ofstream(fs::path(kStickMountPoint) / "leftover") << "x";

    ASSERT_TRUE(sim_.InsertStick(stick)) << sim_.Error();
    char buf[1024];
    // The reader doesn't block, so the announcement has to be in the FIFO by the time InsertStick
    // returns; otherwise the read fails and n is not above 0.
    ssize_t n = ::read(mounts.Get(), buf, sizeof(buf));
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "@umass0\nmount::/fs/usb0\n");
    EXPECT_TRUE(fs::exists(kStickPpsObject));
    EXPECT_EQ(sim_.ReadUnitFile("/fs/usb0/Packages/a.tar.gz").value_or(""), "archive");
    EXPECT_TRUE(fs::is_symlink("/fs/usb0/Packages/link.tar.gz"));
    EXPECT_FALSE(fs::exists("/fs/usb0/leftover"));

    ASSERT_TRUE(sim_.RemoveStick()) << sim_.Error();
    n = ::read(ejects.Get(), buf, sizeof(buf));
    ASSERT_GT(n, 0);
    // The eject message is the bare path, with no line end, unlike the mount message above.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "/fs/usb0");
    EXPECT_FALSE(fs::exists(kStickPpsObject));
    // The mount point itself stays as an empty folder; only its contents go.
    EXPECT_TRUE(fs::is_empty(kStickMountPoint));
    EXPECT_FALSE(sim_.InsertStick("/tmp/no-such-stick"));

    // A stick laid out on the mount point itself is only announced.
    std::ofstream(fs::path(kStickMountPoint) / "install.lst") << "[LUMOGen3.0_A]\n";
    ASSERT_TRUE(sim_.InsertStick(kStickMountPoint)) << sim_.Error();
    n = ::read(mounts.Get(), buf, sizeof(buf));
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "@umass0\nmount::/fs/usb0\n");
    // Source and target are the same folder here, so the clearing seen with "leftover" must not
    // take place, or the stick would delete itself.
    EXPECT_TRUE(fs::exists("/fs/usb0/install.lst"));
}

// What waits in a FIFO opened for reading without blocking, read to its end.
std::string ReadWaiting(int fd) {
    std::string out;
    char buf[1024];
    ssize_t n;
    // Stops at 0, when no writer is left, and at -1, when the FIFO is empty but still open. Both
    // count as the end, so any other read error looks like an empty FIFO too.
    while ((n = ::read(fd, buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string MakeStick(const std::string& dir) {
    // Can be called again on the same folder: the list is simply rewritten. The path is returned
    // so that the call can stand inside InsertStick.
    fs::create_directories(dir);
    std::ofstream(dir + "/install.lst") << "[LUMOGen3.0_A]\n";
    return dir;
}

// The stand-in does not read the mount changes, so the test reads what each of
// its processes would have been told.
TEST(SimulatorStick, EachNewProcessHearsOfTheStickStillInsertedAndOfNothingOlder) {
    const std::string mounted = "@umass0\nmount::/fs/usb0\n";
    qel::UniqueFd mounts(::open(kPpsMountChanges, O_RDONLY | O_NONBLOCK));
    qel::UniqueFd ejects(::open(kEjectDevice, O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(mounts.Valid());
    ASSERT_TRUE(ejects.Valid());
    Scenario sim(e2e::OptionsFor(e2e::Unit::kStandin));
    ASSERT_TRUE(sim.Start()) << sim.Error();
    // Reading also empties the FIFO, so each later check sees only what was announced since the
    // one before.
    EXPECT_EQ(ReadWaiting(mounts.Get()), "") << "no stick, nothing announced";
    ASSERT_TRUE(sim.InsertStick(MakeStick("/tmp/stick"))) << sim.Error();
    EXPECT_TRUE(sim.StickInserted());
    EXPECT_EQ(ReadWaiting(mounts.Get()), mounted);

    sim.PowerCut();
    // Set between the cut and the restart, so the waits below can't match the events of the first
    // start.
    uint64_t mark = sim.Mark();
    ASSERT_TRUE(sim.Restart()) << sim.Error();
    EXPECT_EQ(ReadWaiting(mounts.Get()), mounted) << "after a power cut";
    const auto announced = sim.WaitFor(Event("stick announced"), kWait, mark);
    const auto started = sim.WaitFor(Event("unit started"), kWait, mark);
    ASSERT_TRUE(announced);
    ASSERT_TRUE(started);
    // Compared by journal number, which gives the order directly and doesn't depend on how fast
    // either event arrived.
    EXPECT_LT(announced->seq, started->seq) << "told before the process starts";
    EXPECT_EQ(announced->Field("folder"), "/tmp/stick");

    // Left unread by the last process: the new one hears the mount once, not twice.
    ASSERT_TRUE(sim.Reboot()) << sim.Error();
    EXPECT_EQ(ReadWaiting(mounts.Get()), mounted) << "after a reboot";

    // Pulled while the unit is down: the next process hears neither the mount
    // nor the ejection meant for the one before.
    sim.PowerCut();
    ASSERT_TRUE(sim.RemoveStick()) << sim.Error();
    EXPECT_FALSE(sim.StickInserted());
    mark = sim.Mark();
    ASSERT_TRUE(sim.Restart()) << sim.Error();
    // Both FIFOs are checked: the mount must not be announced since the stick is gone, and the
    // ejection, written while no process ran, must have been dropped.
    EXPECT_EQ(ReadWaiting(mounts.Get()), "");
    EXPECT_EQ(ReadWaiting(ejects.Get()), "");
    // The mark leaves out the announcements of the earlier starts, which are still in the journal.
    EXPECT_TRUE(sim.GetJournal().Matching(Event("stick announced"), mark).empty());
}

// Counts `text` in the unit's log, waiting until it is there `count` times.
bool LogShows(const Scenario& sim, const std::string& text, int count) {
    // Exact, not a minimum. For a count of 2, one occurrence keeps it waiting, two give true and
    // three give false at once. It returns as soon as the count is reached, so an occurrence
    // logged later goes unnoticed by this call.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        const std::string log = sim.UnitLog();
        int seen = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++seen;
        }
        if (seen >= count) {
            return seen == count;
        }
        // Checked after the log was searched, so the log is looked at least once however late the
        // call comes.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The log runs on across restarts, so the expected counts add up: 1 after the insertion, 2 after
// the power cut, 3 after the reboot. A start that missed the stick, or noticed it twice, breaks
// the count.
TEST(SimulatorStick, QuarvNoticesTheStickAgainAfterAPowerCutAndAfterAReboot) {
    Scenario sim(e2e::OptionsFor(e2e::Unit::kQuarv));
    ASSERT_TRUE(sim.Start()) << sim.Error();
    const auto awake = Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete);
    // The stick goes in only once the unit is awake, so the first notice comes from a running unit
    // and the later two from a start with the stick already there.
    ASSERT_TRUE(sim.WaitFor(awake, kWait));
    ASSERT_TRUE(sim.InsertStick(MakeStick("/tmp/stick"))) << sim.Error();
    const std::string noticed = "USB mount point /fs/usb0/";
    ASSERT_TRUE(LogShows(sim, noticed, 1)) << sim.UnitLog();

    sim.PowerCut();
    uint64_t mark = sim.Mark();
    ASSERT_TRUE(sim.Restart()) << sim.Error();
    // Without the mark, the wake-up of the first start would satisfy this wait immediately.
    ASSERT_TRUE(sim.WaitFor(awake, kWait, mark));
    EXPECT_TRUE(LogShows(sim, noticed, 2)) << sim.UnitLog();

    mark = sim.Mark();
    ASSERT_TRUE(sim.Reboot()) << sim.Error();
    ASSERT_TRUE(sim.WaitFor(awake, kWait, mark));
    EXPECT_TRUE(LogShows(sim, noticed, 3)) << sim.UnitLog();
}

// What a sanitizer reports in any process of the unit, and an end that only a
// sanitizer or a crash gives, are findings, told to the test however the unit
// ended; a clean end is none. The unit here is a shell: its sanitizers' log
// path is the end of each options variable.
TEST(SimulatorSanitizers, ReportsOfEveryUnitProcessAndBadEndsAreFindings) {
    const struct {
        const char* what;
        // The first script starts a child shell with the log path as its $0; the child writes its
        // report to that path plus its own process number, so the report belongs to a process
        // other than the unit itself.
        const char* script;
        const char* told;  // in the finding; null: no finding
    } cases[] = {
        {"a child of the unit reports, the unit ends well",
         R"(p=${UBSAN_OPTIONS##*log_path=}
            sh -c 'echo "==$$==ERROR: LeakSanitizer: detected memory leaks" >"$0.$$"' "$p"
            exit 0)",
         "LeakSanitizer: detected memory leaks"},
        {"the leak checker's exit status", "exit 23", "ended with exit 23"},
        {"the thread checker's exit status", "exit 66", "ended with exit 66"},
        {"a crash", "kill -SEGV $$", "ended with signal 11"},
        {"a clean end", "exit 0", nullptr},
        {"a failure that is no sanitizer's", "exit 1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The callback may run on another thread than the test, so both sides take the lock before
        // touching the list.
        std::mutex m;
        std::vector<std::string> told;
        // Declared after the mutex and the list it writes to, so it is destroyed first and can't
        // call into either once they are gone.
        const e2e::SanitizerReportsTo capture([&](const std::string& report) {
            std::lock_guard<std::mutex> lock(m);
            told.push_back(report);
        });
        {
            // The inner block makes the scenario end before the list is read, so reports picked up
            // only at its end are counted too.
            ScenarioOptions o;
            o.unitCommand = {"/bin/sh", "-c", c.script};
            Scenario sim(o);
            // Taken before Start, because these scripts end so quickly that the unit may be gone
            // by the time Start returns.
            const uint64_t mark = sim.Mark();
            ASSERT_TRUE(sim.Start()) << sim.Error();
            ASSERT_TRUE(sim.WaitFor(Event("unit ended"), kWait, mark));
            // Waited for only where a finding is due. In the other rows there is no event to wait
            // for, and the empty list is checked after the scenario has ended.
            if (c.told != nullptr) {
                EXPECT_TRUE(sim.WaitFor(Event("sanitizer report"), kWait, mark));
            }
        }  // the scenario's end takes what is left
        std::lock_guard<std::mutex> lock(m);
        if (c.told == nullptr) {
            EXPECT_TRUE(told.empty()) << told.front();
            // Leaves before told[0] is read, which would not exist in these rows.
            continue;
        }
        // One finding per run, not one for the report and another for the way the unit ended.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
    }
}

TEST(SimulatorTool, RunsAScriptAgainstTheUnitAndFailsAMissedWait) {
    const std::string tool = std::string(QUARV_BINARY_DIR) + "/tools/sim/quarv-sim";
    const std::string unit = e2e::ProgramPath(e2e::Unit::kStandin);
    // Each wait line gives a command and, where wanted, a peer and a limit in seconds; text after
    // # is a remark. The lines run in order, so the actions between them, such as heartbeat or
    // shutdown, happen only after the waits above them are met.
    std::ofstream("/tmp/ok.txt") << "wait 0xE5 SYSMGR_MID 20\n"
                                    "wait 0xF301 PowerManager 20  # wake-up\n"
                                    "wait 0xFFFF0020 HeartBeat 20  # its session\n"
                                    "heartbeat\nwait 0xE0 HeartBeat\n"
                                    "subscribe SYSMGR_MID Standin/WriteCount\n"
                                    "send quarv-sim 0x5EB1\nwait 0xFFFF0010 SYSMGR_MID\n"
                                    "shutdown\nwait 0xF303\nsuspend 0\nwait 0xF405\n";
    // Everything after -- is the command line of the unit, not an option of the tool.
    CommandOutcome ok = Command_Run({tool, "--script", "/tmp/ok.txt", "--", unit}, true);
    EXPECT_TRUE(ok.Succeeded()) << ok.output;
    EXPECT_NE(ok.output.find("0xF301 WAKEUP_COMPLETE"), std::string::npos) << ok.output;
    EXPECT_NE(ok.output.find("SYSMGR_REGISTER_REQ [788 bytes] module=QUARV"), std::string::npos);
    EXPECT_NE(ok.output.find("HeartBeat <- USBUPDT_MID: 0xE0 HEARTBEAT_RES [0 bytes] in_session=1"),
              std::string::npos)
        << ok.output;
    EXPECT_NE(ok.output.find("SYSMGR_MID <- KX_NPPService: Standin/WriteCount [4 bytes]"),
              std::string::npos);

    // The first wait is met and the second names a command the unit doesn't send, so the failure
    // comes from the missed wait after its limit of 1 and not from a unit that never started.
    std::ofstream("/tmp/bad.txt") << "wait 0xF301\nwait 0x1234 PowerManager 1\n";
    CommandOutcome bad =
        Command_Run({tool, "--quiet", "--script", "/tmp/bad.txt", "--", unit}, true);
    // Checked apart from the status, so a tool killed by a signal isn't taken for one that
    // reported a failure.
    EXPECT_TRUE(bad.exited);
    EXPECT_EQ(bad.exitStatus, 1);
}

TEST(SimulatorTool, DemoOfAUnitThatDoesNotUpdateEndsWithAFailure) {
    const std::string tool = std::string(QUARV_BINARY_DIR) + "/tools/sim/quarv-sim";
    std::ofstream(fs::path(kStickMountPoint) / "install.lst") << "[LUMOGen3.0_A]\n";
    CommandOutcome out = Command_Run(
        {tool, "demo", "--quarv", e2e::ProgramPath(e2e::Unit::kStandin), "--idle", "1"}, true);
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.exitStatus, 1) << out.output;
    // Each line is searched from the start of the output, so unlike in the demonstration test
    // below their order is not checked.
    for (const char* line :
         {"Power manager: wake-up complete", "Stick inserted, mounted at /fs/usb0",
          "The unit showed nothing more for 1 s", "application partitions: A active",
          "Result: the update did not complete: the HMI was not told"}) {
        EXPECT_NE(out.output.find(line), std::string::npos) << line << "\n" << out.output;
    }
    // Wrong use ends with 2, here a missing --quarv and then a time scale of 2, so a caller can
    // tell it from an update that failed, which ends with 1.
    EXPECT_EQ(Command_Run({tool, "demo"}, true).exitStatus, 2);
    EXPECT_EQ(Command_Run({tool, "demo", "--quarv", "x", "--time-scale", "2"}, true).exitStatus, 2);
}

// The demonstration of the main job: a stick made by the package factory,
// quarv under the simulator, the road to the new software.
class SimulatorDemo : public ::testing::Test {
  protected:
    // Lays out a stick from the factory's JSON description `spec` on the mount point.
    static void MakeStickFrom(const std::string& spec) {
        const std::string factory = std::string(QUARV_SOURCE_DIR) + "/tools/factory/quarv-factory";
        // The keys have to exist before the stick is made, because the second call signs with them
        // from the same folder. A failed assertion here leaves only this helper: the calling test
        // goes on and fails later on the demo's output.
        ASSERT_TRUE(Command_Run({factory, "pki", "--pki", "/tmp/pki", "--unit-root", "/"}, true)
                        .Succeeded());
        const CommandOutcome stick =
            Command_Run({factory, "stick", "--pki", "/tmp/pki", "--out", kStickMountPoint, "--spec",
                         spec, "--unit-root", "/"},
                        true);
        ASSERT_TRUE(stick.Succeeded()) << stick.output;
    }
    static CommandOutcome RunDemo() {
        return Command_Run({std::string(QUARV_BINARY_DIR) + "/tools/sim/quarv-sim", "demo",
                            "--quarv", e2e::ProgramPath(e2e::Unit::kQuarv), "--idle", "20"},
                           true);
    }
};

TEST_F(SimulatorDemo, FollowsTheUpdateOfTheDemonstrationStickToTheNewSoftware) {
    MakeStickFrom(std::string(QUARV_SOURCE_DIR) + "/tools/factory/examples/demo-stick.json");
    const CommandOutcome out = RunDemo();
    EXPECT_TRUE(out.Succeeded()) << out.output;
    // The milestones of the road, in their order.
    const char* road[] = {"application partitions: A active",
                          "version records (/fs/rwdata/.Version): none",
                          "USB watcher: /fs/usb0/install.lst found",
                          "1803 download request",
                          "Install thread: manifest parsed",
                          "HMI 0xB6 copy    package 1 of 3",
                          "pkg_app.tar.gz copied to /fs/images/ovra_installcache/",
                          "1804 packages copied",
                          "pkg_map.tar.gz: signed Version.der of the cached package verified",
                          "HMI 0xB6 install package 1 of 3",
                          "application archive written onto /dev/hd0t178",
                          "map_new.img moved into the image store",
                          "Partitions toggled: application partition B",
                          "HMI 0xB4 (180): installation complete",
                          "Power manager 0xF40E: the unit asks for a cold reboot",
                          "Simulator: the unit's boot: application partition B active",
                          "Unit: active application partition /dev/hd0t178",
                          "The head unit is up again with the new software",
                          "application partitions: B active",
                          "partition B holds the application bin/quarv_demo_app",
                          "QPN-APP-001    2.1.0      Application",
                          "QPN-GN-001     7.3        Gracenotes",
                          "QPN-MAP-001    5.0        Map",
                          "gracenotes.img (65536 bytes)",
                          "map_new.img (131072 bytes)",
                          "Result: the update completed"};
    // The position from which the next milestone is searched; it only moves forward, which is what
    // turns a list of texts into a check of their order.
    size_t at = 0;
    for (const char* step : road) {
        const size_t found = out.output.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << step << "\n"
                                            << out.output;
        // Set to the start of the match, not its end. "application partitions" therefore occurs
        // twice in the list without trouble: A is found near the beginning, and B only after the
        // reboot milestones.
        at = found;
    }
    // Milestones, not the unit's log.
    EXPECT_EQ(out.output.find("unit|"), std::string::npos);
    EXPECT_EQ(out.output.find("Calculated hash value"), std::string::npos);
}

// The refusal has to show in three places: the exit status, the result line, and a unit that
// neither came up with new software nor left partition A.
TEST_F(SimulatorDemo, EndsWithAFailureWhenAPackageIsRefused) {
    // The factory still succeeds with this description: the "bad" entry asks for a package with a
    // wrong signer, so the refusal is left to the unit.
    std::ofstream("/tmp/bad-stick.json")
        << R"({"manifest": "install.lst", "packages": [{"name": "pkg_app", )"
           R"("part_number": "QPN-APP-001", "version": "2.1.0", "type": "Application", )"
           R"("bad": "wrong_signer"}]})";
    MakeStickFrom("/tmp/bad-stick.json");
    const CommandOutcome out = RunDemo();
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.exitStatus, 1) << out.output;
    EXPECT_NE(out.output.find("Result: the update did not complete"), std::string::npos)
        << out.output;
    // The reboot milestone must be absent as well, since a late failure after the partitions were
    // toggled would also end with status 1.
    EXPECT_EQ(out.output.find("The head unit is up again"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("application partitions: A active"), std::string::npos);
}

}  // namespace
