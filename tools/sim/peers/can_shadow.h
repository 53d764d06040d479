// The CAN shadow: announces its availability and the vehicle's VIN once the
// unit has started.
#pragma once

#include <mutex>
#include <string>

#include "tools/sim/peer.h"

namespace quarv_sim {

class CanShadowPeer : public Peer {
  public:
    static constexpr const char* kQueue = "VS_CANShadow";
    // The VIN notification: the VIN, NUL-padded to 20 bytes.
    static constexpr size_t kVinRecordSize = 20;
    static constexpr const char* kDefaultVin = "WQUARV0SIMULATED1";

    std::string Queue() const override { return kQueue; }
    void OnUnitReady(PeerContext& ctx) override;

    void SetVin(const std::string& vin);
    std::string Vin() const;
    bool SendAvailability(PeerContext& ctx, uint32_t value);
    bool SendVin(PeerContext& ctx);

  private:
    mutable std::mutex mutex_;
    std::string vin_ = kDefaultVin;
};

}  // namespace quarv_sim
