// The heartbeat service: announces itself to each new subscriber, answers
// session openings with the platform's session protocol, polls the unit on
// its session on request and counts the answers.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/peer.h"
#include "tools/sim/sessions.h"

namespace quarv_sim {

class HeartBeatPeer : public Peer {
  public:
    static constexpr const char* kQueue = "HeartBeat";
    static constexpr const char* kAvailable = "HeartBeat/Available";
    static constexpr const char* kUnavailable = "HeartBeat/Unavailable";
    static constexpr uint32_t kHeartbeatReq = 0xE1;
    static constexpr uint32_t kHeartbeatRes = 0xE0;

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void DecodeSent(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;
    std::vector<std::string> Announcements() const override;
    void OnSubscriber(const std::string& notification, PeerContext& ctx) override;
    void OnUnitEnded() override;

    bool SendAvailable(PeerContext& ctx);
    bool SendUnavailable(PeerContext& ctx);
    // One liveness poll on the unit's session; false when the unit holds none.
    bool Poll(PeerContext& ctx);
    // A poll to the unit's queue whether or not it holds a session.
    bool PollOutsideSession(PeerContext& ctx);
    // Ends the unit's session from the service's side; false when none is open.
    bool CloseSession(PeerContext& ctx);
    // Answers (0xE0) received on an open session, and from clients without one.
    int Answers() const;
    int AnswersOutsideSession() const;
    const ServiceSessions& Sessions() const { return sessions_; }

  private:
    ServiceSessions sessions_;
    mutable std::mutex mutex_;
    int answers_ = 0;
    int strayAnswers_ = 0;
};

}  // namespace quarv_sim
