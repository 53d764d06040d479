/*
 * Passes session traffic to sessions_ and publishes a value for each announcement: availability 1,
 * or the current VIN. The VIN is guarded by mutex_, because a caller may change it while a
 * subscriber is being greeted.
 */
#include "tools/sim/peers/can_shadow.h"

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

void CanShadowPeer::Decode(SimMessage* m) const {
    DecodeSessionMessage(m);
}

void CanShadowPeer::DecodeSent(SimMessage* m) const {
    DecodeSessionMessage(m);
}

void CanShadowPeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    sessions_.Serve(m, ctx);
}

std::vector<std::string> CanShadowPeer::Announcements() const {
    return {kAvailability, kVinNotification};
}

void CanShadowPeer::OnSubscriber(const std::string& notification, PeerContext& ctx) {
    if (notification == kAvailability) {
        SendAvailability(ctx, 1);
    } else {
        // Announcements lists just two names, so any other name is taken as the VIN.
        SendVin(ctx);
    }
}

void CanShadowPeer::OnUnitEnded() {
    sessions_.Forget(kUnitQueue);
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
    return ctx.Publish(kAvailability, p);
}

bool CanShadowPeer::SendVin(PeerContext& ctx) {
    std::vector<uint8_t> p;
    // Vin() takes mutex_ itself and returns a copy, so no lock is held while publishing.
    PutText(&p, Vin(), kVinRecordSize);
    return ctx.Publish(kVinNotification, p);
}

QUARV_SIM_PEER(CanShadowPeer, CanShadowPeer::kQueue);

}  // namespace quarv_sim
