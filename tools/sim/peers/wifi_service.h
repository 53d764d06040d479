// The Wi-Fi service as far as the vehicle log needs it: answers the unit's
// MAC address request (0x302) with 0x303 and the six bytes of its address.
#pragma once

#include "tools/sim/peer.h"
#include "tools/sim/peers/mac_service.h"

namespace quarv_sim {

class WifiServicePeer : public Peer {
  public:
    static constexpr const char* kQueue = "WIFI_MID";
    static constexpr uint32_t kMacRequest = 0x302;
    static constexpr uint32_t kMacResponse = 0x303;

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;

    MacAnswer& Mac() { return mac_; }

  private:
    MacAnswer mac_{kMacRequest, kMacResponse, kQueue, {0x02, 0xA0, 0x0B, 0xC1, 0x7D, 0x0E}};
};

}  // namespace quarv_sim
