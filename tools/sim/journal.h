// Every message the simulator receives or sends, in order, with waits for a
// given message. Observers run on the thread that records, before the peer
// answers, so a test can cut the power exactly at a message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/sim/sim_message.h"

namespace quarv_sim {

class Journal {
  public:
    using Observer = std::function<void(const SimMessage&)>;

    // Stores the message with the next sequence number and returns that number.
    // A message stored as not yet handled is kept from the waits until
    // Handled: a wait then also sees what its peer did with it.
    uint64_t Append(SimMessage m, bool handled = true);
    void Handled(uint64_t seq);
    // Observers see every later message; an observer returning from its call
    // stays registered until RemoveObserver.
    int AddObserver(Observer fn);
    void RemoveObserver(int id);

    // First message after `since` (a sequence number) that matches, waiting
    // until `timeout` has passed or `stop()` says that no message can come.
    std::optional<SimMessage> WaitFor(const MessageMatch& match, std::chrono::milliseconds timeout,
                                      uint64_t since = 0,
                                      const std::function<bool()>& stop = nullptr);
    // Wakes the waiters so that they look at their stop condition again.
    void Poke();

    // Everything recorded so far, handled or not.
    std::vector<SimMessage> All() const;
    std::vector<SimMessage> Matching(const MessageMatch& match, uint64_t since = 0) const;
    // Sequence number of the last message (0 when empty).
    uint64_t Last() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SimMessage> messages_;
    std::vector<bool> handled_;
    std::mutex observerMutex_;
    std::vector<std::pair<int, Observer>> observers_;
    int nextObserver_ = 1;
};

}  // namespace quarv_sim
