/*
 * Answers one request command with a settable MAC address, for a peer that hands its messages on
 * to OnMessage. One mutex guards the address, the silent flag and the request count.
 */
#include "tools/sim/peers/mac_service.h"

#include <vector>

namespace quarv_sim {

bool MacAnswer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    if (m.command != request_ || !m.notification.empty()) {
        return false;
    }
    Mac mac;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requests_;
        if (silent_) {
            return true;
        }
        // The address is copied out so that the lock is released before SendAs runs.
        mac = mac_;
    }
    ctx.SendAs(answerSource_, response_, std::vector<uint8_t>(mac.begin(), mac.end()));
    return true;
}

MessageSpec MacAnswer::RequestSpec(const char* name) const {
    return MessageSpec{request_, name, 0, nullptr};
}

void MacAnswer::SetMac(const Mac& mac) {
    std::lock_guard<std::mutex> lock(mutex_);
    mac_ = mac;
}

MacAnswer::Mac MacAnswer::GetMac() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mac_;
}

void MacAnswer::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

int MacAnswer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

}  // namespace quarv_sim
