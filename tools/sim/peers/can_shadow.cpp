#include "tools/sim/peers/can_shadow.h"

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

void CanShadowPeer::OnUnitReady(PeerContext& ctx) {
    SendAvailability(ctx, 1);
    SendVin(ctx);
}

void CanShadowPeer::SetVin(const std::string& vin) {
    std::lock_guard<std::mutex> lock(mutex_);
    vin_ = vin;
}

std::string CanShadowPeer::Vin() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vin_;
}

bool CanShadowPeer::SendAvailability(PeerContext& ctx, uint32_t value) {
    std::vector<uint8_t> p;
    PutU32(&p, value);
    return ctx.Publish("CANShadow/Availability", p);
}

bool CanShadowPeer::SendVin(PeerContext& ctx) {
    std::vector<uint8_t> p;
    PutText(&p, Vin(), kVinRecordSize);
    return ctx.Publish("CANShadow/VIN", p);
}

QUARV_SIM_PEER(CanShadowPeer, CanShadowPeer::kQueue);

}  // namespace quarv_sim
