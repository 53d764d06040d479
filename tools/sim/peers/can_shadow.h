// The CAN shadow: announces its availability and the vehicle's VIN to each
// new subscriber and answers session openings with the platform's session
// protocol.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/peer.h"
#include "tools/sim/sessions.h"

namespace quarv_sim {

class CanShadowPeer : public Peer {
  public:
    static constexpr const char* kQueue = "VS_CANShadow";
    static constexpr const char* kAvailability = "CANShadow/Availability";
    static constexpr const char* kVinNotification = "CANShadow/VIN";
    // The VIN notification: the VIN, NUL-padded to 20 bytes.
    static constexpr size_t kVinRecordSize = 20;
    static constexpr const char* kDefaultVin = "WVWZZZ0S1MUL4TED1";

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void DecodeSent(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;
    std::vector<std::string> Announcements() const override;
    void OnSubscriber(const std::string& notification, PeerContext& ctx) override;
    void OnUnitEnded() override;

    void SetVin(const std::string& vin);
    std::string Vin() const;
    bool SendAvailability(PeerContext& ctx, uint32_t value);
    bool SendVin(PeerContext& ctx);
    const ServiceSessions& Sessions() const { return sessions_; }

  private:
    ServiceSessions sessions_;
    mutable std::mutex mutex_;
    std::string vin_ = kDefaultVin;
};

}  // namespace quarv_sim
