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
    DecodeWith(Specs(), m);
}

void HeartBeatPeer::DecodeSent(SimMessage* m) const {
    static const std::vector<MessageSpec> sent = {{kHeartbeatReq, "HEARTBEAT_REQ", 0, nullptr}};
    DecodeWith(sent, m);
}

void HeartBeatPeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    (void)ctx;
    if (m.command == kHeartbeatRes) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++answers_;
    }
}

void HeartBeatPeer::OnUnitReady(PeerContext& ctx) {
    SendAvailable(ctx);
}

bool HeartBeatPeer::SendAvailable(PeerContext& ctx) {
    return ctx.Publish("HeartBeat/Available");
}

bool HeartBeatPeer::SendUnavailable(PeerContext& ctx) {
    return ctx.Publish("HeartBeat/Unavailable");
}

bool HeartBeatPeer::Poll(PeerContext& ctx) {
    return ctx.Send(kHeartbeatReq);
}

int HeartBeatPeer::Answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

QUARV_SIM_PEER(HeartBeatPeer, HeartBeatPeer::kQueue);

}  // namespace quarv_sim
