#include "tools/sim/peers/bluetooth.h"

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

void BluetoothPeer::Decode(SimMessage* m) const {
    DecodeWith({mac_.RequestSpec("OVRA_BT_MAC_REQ")}, m);
}

void BluetoothPeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    mac_.OnMessage(m, ctx);
}

QUARV_SIM_PEER(BluetoothPeer, BluetoothPeer::kQueue);

}  // namespace quarv_sim
