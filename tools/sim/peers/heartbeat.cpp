/*
 * Plays a heartbeat service whose polls go out only when the caller asks for them, while replies
 * are sorted by whether their sender held a session. Decode has to run before OnMessage, because
 * it writes the in_session field that OnMessage counts by. Session messages are offered to
 * sessions_ first in both decoding and handling, and only what it does not claim reaches the
 * heartbeat code. The mutex guards just the two counters.
 */
#include "tools/sim/peers/heartbeat.h"

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

namespace {

const std::vector<MessageSpec>& Specs() {
    static const std::vector<MessageSpec> specs = {
        {HeartBeatPeer::kHeartbeatRes, "HEARTBEAT_RES", 0, nullptr},
    };
    return specs;
}

}  // namespace

void HeartBeatPeer::Decode(SimMessage* m) const {
    if (!DecodeSessionMessage(m)) {
        DecodeWith(Specs(), m);
    }
    if (m->command == kHeartbeatRes) {
        // The session state is fixed here, when the message is decoded, so closing the session
        // afterwards does not change how the answer is counted.
        m->fields.emplace_back("in_session", sessions_.IsOpen(m->source) ? "1" : "0");
    }
}

void HeartBeatPeer::DecodeSent(SimMessage* m) const {
    static const std::vector<MessageSpec> sent = {{kHeartbeatReq, "HEARTBEAT_REQ", 0, nullptr}};
    if (!DecodeSessionMessage(m)) {
        DecodeWith(sent, m);
    }
}

void HeartBeatPeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    if (sessions_.Serve(m, ctx)) {
        return;
    }
    if (m.command == kHeartbeatRes) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++(m.Field("in_session") == "1" ? answers_ : strayAnswers_);
    }
}

std::vector<std::string> HeartBeatPeer::Announcements() const {
    return {kAvailable};
}

void HeartBeatPeer::OnSubscriber(const std::string& notification, PeerContext& ctx) {
    (void)notification;
    SendAvailable(ctx);
}

void HeartBeatPeer::OnUnitEnded() {
    // Only the session is dropped; both counters run on, so they add up over several unit runs.
    sessions_.Forget(kUnitQueue);
}

bool HeartBeatPeer::SendAvailable(PeerContext& ctx) {
    return ctx.Publish(kAvailable);
}

bool HeartBeatPeer::SendUnavailable(PeerContext& ctx) {
    return ctx.Publish(kUnavailable);
}

bool HeartBeatPeer::Poll(PeerContext& ctx) {
    // The service speaks to a client of a session on the client's own queue.
    return sessions_.IsOpen(kUnitQueue) && ctx.Send(kHeartbeatReq, {}, kUnitQueue);
}

bool HeartBeatPeer::PollOutsideSession(PeerContext& ctx) {
    return ctx.Send(kHeartbeatReq, {}, kUnitQueue);
}

bool HeartBeatPeer::CloseSession(PeerContext& ctx) {
    return sessions_.Close(kUnitQueue, ctx);
}

int HeartBeatPeer::Answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

int HeartBeatPeer::AnswersOutsideSession() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return strayAnswers_;
}

QUARV_SIM_PEER(HeartBeatPeer, HeartBeatPeer::kQueue);

}  // namespace quarv_sim
