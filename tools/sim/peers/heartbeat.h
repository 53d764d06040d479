// The heartbeat service: announces itself once the unit has started, polls
// the unit on request and counts its answers.
#pragma once

#include <cstdint>
#include <mutex>

#include "tools/sim/peer.h"

namespace quarv_sim {

class HeartBeatPeer : public Peer {
  public:
    static constexpr const char* kQueue = "HeartBeat";
    static constexpr uint32_t kHeartbeatReq = 0xE1;
    static constexpr uint32_t kHeartbeatRes = 0xE0;

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void DecodeSent(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;
    void OnUnitReady(PeerContext& ctx) override;

    bool SendAvailable(PeerContext& ctx);
    bool SendUnavailable(PeerContext& ctx);
    // One liveness poll to the unit.
    bool Poll(PeerContext& ctx);
    int Answers() const;

  private:
    mutable std::mutex mutex_;
    int answers_ = 0;
};

}  // namespace quarv_sim
