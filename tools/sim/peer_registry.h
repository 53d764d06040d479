// The peers the simulator can play, by queue name. A peer registers itself
// from its own source file with QUARV_SIM_PEER, so adding a peer touches no
// other file (the library is linked whole, see CMakeLists.txt).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/sim/peer.h"

namespace quarv_sim {

using PeerFactory = std::function<std::unique_ptr<Peer>()>;

class PeerRegistry {
  public:
    static PeerRegistry& Instance();
    // False when `queue` is registered already.
    bool Add(const std::string& queue, PeerFactory factory);
    std::vector<std::string> Queues() const;  // sorted
    // Null for an unknown queue.
    std::unique_ptr<Peer> Make(const std::string& queue) const;

  private:
    std::vector<std::pair<std::string, PeerFactory>> factories_;
};

}  // namespace quarv_sim

#define QUARV_SIM_CONCAT2(a, b) a##b
#define QUARV_SIM_CONCAT(a, b) QUARV_SIM_CONCAT2(a, b)
// Registers peer class `Class` (default-constructible) under its queue name `queue`.
#define QUARV_SIM_PEER(Class, queue)                                      \
    static const bool QUARV_SIM_CONCAT(quarv_sim_registered_, __LINE__) = \
        ::quarv_sim::PeerRegistry::Instance().Add(                        \
            queue,                                                        \
            []() -> std::unique_ptr<::quarv_sim::Peer> { return std::make_unique<Class>(); })
