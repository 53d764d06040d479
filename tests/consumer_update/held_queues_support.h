// The queues a test holds in place of the unit's threads and peers, by name:
// what reached each, waited for or drained.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/mc_inbox.h"

namespace cu_test {

class HeldQueues {
  public:
    // Opens `queue` for the test (a failure is a test failure).
    void Hold(const std::string& queue);
    // Everything that reached `queue`: the first message within `first`, then
    // every further one until the queue was quiet for `quiet`.
    std::vector<qel::Message> Answers(const std::string& queue, std::chrono::milliseconds first,
                                      std::chrono::milliseconds quiet);
    // What reached `queue` until it was quiet for `quiet`, without waiting for a first message.
    std::vector<qel::Message> Drain(const std::string& queue, std::chrono::milliseconds quiet);

  private:
    qel::Inbox* Of(const std::string& queue);

    std::vector<std::unique_ptr<qel::Inbox>> inboxes_;
};

}  // namespace cu_test
