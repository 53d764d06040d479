/*
 * Announces that registrations are taken and keeps what the unit registers. Each new subscriber
 * triggers the announcement, and the unit's kRegisterReq then arrives in OnMessage, which counts
 * it and stores it for later reading under mutex_. Decode names the fields of the fixed-size
 * record.
 */
#include "tools/sim/peers/system_manager.h"

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

namespace {

// tModuleConfig, little-endian, 788 bytes.
void DecodeModuleConfig(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("module", ReadText(p, 0, 100));
    f->emplace_back("path", ReadText(p, 100, 100));
    f->emplace_back("params", ReadText(p, 200, 500));
    f->emplace_back("queue", ReadText(p, 700, 64));
    f->emplace_back("critical", std::to_string(ReadU32(p, 764)));
    f->emplace_back("reboot_required", std::to_string(ReadU32(p, 768)));
    f->emplace_back("priority", std::to_string(ReadU8(p, 772)));
    f->emplace_back("retry_count", std::to_string(ReadU8(p, 773)));
    // Byte 775 is skipped, as the pid after it starts on a four-byte boundary.
    f->emplace_back("module_id", std::to_string(ReadU8(p, 774)));
    f->emplace_back("pid", std::to_string(ReadI32(p, 776)));
    f->emplace_back("heartbeat_required", std::to_string(ReadU32(p, 780)));
    f->emplace_back("heartbeat_callback", std::to_string(ReadU32(p, 784)));
}

const std::vector<MessageSpec>& Specs() {
    static const std::vector<MessageSpec> specs = {
        {SystemManagerPeer::kRegisterReq, "SYSMGR_REGISTER_REQ",
         static_cast<int>(SystemManagerPeer::kModuleConfigSize), &DecodeModuleConfig},
    };
    return specs;
}

}  // namespace

void SystemManagerPeer::Decode(SimMessage* m) const {
    DecodeWith(Specs(), m);
}

void SystemManagerPeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    (void)ctx;
    if (m.command != kRegisterReq) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Every registration counts, but one of the wrong size leaves the last good one in place. The
    // count can therefore be above 0 while LastRegistration is still empty.
    ++count_;
    if (m.sizeOk) {
        last_ = m;
    }
}

std::vector<std::string> SystemManagerPeer::Announcements() const {
    return {kRegistrationReady};
}

// The name is not looked at, as Announcements lists just one notification.
void SystemManagerPeer::OnSubscriber(const std::string& notification, PeerContext& ctx) {
    (void)notification;
    SendRegistrationReady(ctx);
}

bool SystemManagerPeer::SendRegistrationReady(PeerContext& ctx) {
    return ctx.Publish(kRegistrationReady);
}

// Returns a copy, so a later registration does not change what the caller holds.
std::optional<SimMessage> SystemManagerPeer::LastRegistration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

int SystemManagerPeer::Registrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

QUARV_SIM_PEER(SystemManagerPeer, SystemManagerPeer::kQueue);

}  // namespace quarv_sim
