// The system manager: announces to each new subscriber that it takes
// registrations and records the unit's module registration.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/peer.h"

namespace quarv_sim {

class SystemManagerPeer : public Peer {
  public:
    static constexpr const char* kQueue = "SYSMGR_MID";
    static constexpr uint32_t kRegisterReq = 0xE5;
    static constexpr const char* kRegistrationReady = "SysMgr/SysMgrRegistrationReady";
    static constexpr uint32_t kModuleConfigSize = 788;

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;
    std::vector<std::string> Announcements() const override;
    void OnSubscriber(const std::string& notification, PeerContext& ctx) override;

    // Announces "SysMgr/SysMgrRegistrationReady" again.
    bool SendRegistrationReady(PeerContext& ctx);
    // The last well-sized registration, and how many arrived in all.
    std::optional<SimMessage> LastRegistration() const;
    int Registrations() const;

  private:
    mutable std::mutex mutex_;
    std::optional<SimMessage> last_;
    int count_ = 0;
};

}  // namespace quarv_sim
