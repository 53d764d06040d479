/*
 * Keeps a list of queue names with factories; names are unique, and Make builds a new peer on each
 * call.
 */
#include "tools/sim/peer_registry.h"

#include <algorithm>

namespace quarv_sim {

PeerRegistry& PeerRegistry::Instance() {
    // Built on first use, so registrations from static initializers in other source files work
    // whatever order those files are initialized in.
    static PeerRegistry registry;
    return registry;
}

bool PeerRegistry::Add(const std::string& queue, PeerFactory factory) {
    for (const auto& f : factories_) {
        if (f.first == queue) {
            return false;
        }
    }
    factories_.emplace_back(queue, std::move(factory));
    return true;
}

std::vector<std::string> PeerRegistry::Queues() const {
    std::vector<std::string> out;
    for (const auto& f : factories_) {
        out.push_back(f.first);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::unique_ptr<Peer> PeerRegistry::Make(const std::string& queue) const {
    for (const auto& f : factories_) {
        if (f.first == queue) {
            return f.second();
        }
    }
    return nullptr;
}

}  // namespace quarv_sim
