// The Bluetooth service: announces itself ("BTSrv/Available") and answers the
// unit's MAC address request (0x300) with 0x301 and the six bytes of its
// address; the service's answers reach the unit under the unit's own queue name.
#pragma once

#include <string>
#include <vector>

#include "tools/sim/peer.h"
#include "tools/sim/peers/mac_service.h"

namespace quarv_sim {

class BluetoothPeer : public Peer {
  public:
    static constexpr const char* kQueue = "BT_MID";
    static constexpr uint32_t kMacRequest = 0x300;
    static constexpr uint32_t kMacResponse = 0x301;
    static constexpr const char* kAvailable = "BTSrv/Available";

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;
    std::vector<std::string> Announcements() const override { return {kAvailable}; }
    void OnSubscriber(const std::string& notification, PeerContext& ctx) override;

    MacAnswer& Mac() { return mac_; }

  private:
    MacAnswer mac_{kMacRequest, kMacResponse, kUnitQueue, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
};

}  // namespace quarv_sim
