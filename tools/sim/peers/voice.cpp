/*
 * Adds two messages without a body to those of the resource-release base class and registers the
 * peer under its queue.
 */
#include "tools/sim/peers/voice.h"

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

const std::vector<MessageSpec>& VoicePeer::ExtraSpecs() const {
    static const std::vector<MessageSpec> specs = {
        {kRestartReq, "OVRA_VCA_RESTART_REQ", 0, nullptr},
        {kBgMapUpdateCompleted, "OVRA_BG_MAP_UPDATE_COMPLETED", 0, nullptr},
    };
    return specs;
}

QUARV_SIM_PEER(VoicePeer, VoicePeer::kQueue);

}  // namespace quarv_sim
