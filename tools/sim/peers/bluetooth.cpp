/*
 * Hands decoding and answering to mac_ and greets a new subscriber by publishing the name it
 * subscribed to, with no data given.
 */
#include "tools/sim/peers/bluetooth.h"

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

void BluetoothPeer::Decode(SimMessage* m) const {
    DecodeWith({mac_.RequestSpec("OVRA_BT_MAC_REQ")}, m);
}

void BluetoothPeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    mac_.OnMessage(m, ctx);
}

void BluetoothPeer::OnSubscriber(const std::string& notification, PeerContext& ctx) {
    ctx.Publish(notification);
}

QUARV_SIM_PEER(BluetoothPeer, BluetoothPeer::kQueue);

}  // namespace quarv_sim
