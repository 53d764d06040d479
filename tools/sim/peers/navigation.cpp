/*
 * Enters the navigation peer in the simulator's registry under its queue.
 */
#include "tools/sim/peers/navigation.h"

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

QUARV_SIM_PEER(NavigationPeer, NavigationPeer::kQueue);

}  // namespace quarv_sim
