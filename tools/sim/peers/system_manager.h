// The system manager: announces that it takes registrations once the unit
// has started and records the unit's module registration.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "tools/sim/peer.h"

namespace quarv_sim {

class SystemManagerPeer : public Peer {
  public:
    static constexpr const char* kQueue = "SYSMGR_MID";
    static constexpr uint32_t kRegisterReq = 0xE5;
    static constexpr uint32_t kModuleConfigSize = 788;

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;
    void OnUnitReady(PeerContext& ctx) override;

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
