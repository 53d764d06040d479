#include "tools/sim/peers/wifi_service.h"

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

void WifiServicePeer::Decode(SimMessage* m) const {
    DecodeWith({mac_.RequestSpec("OVRA_WIFI_MAC_REQ")}, m);
}

void WifiServicePeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    mac_.OnMessage(m, ctx);
}

QUARV_SIM_PEER(WifiServicePeer, WifiServicePeer::kQueue);

}  // namespace quarv_sim
