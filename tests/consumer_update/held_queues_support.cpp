/*
 * Owns the inboxes opened by Hold and looks them up by name on each read. Hold must come before
 * Answers or Drain for a queue; otherwise Of records a test failure and the result is empty.
 * Messages are popped, so a later call returns only what is left.
 */
#include "tests/consumer_update/held_queues_support.h"

#include <gtest/gtest.h>

namespace cu_test {

void HeldQueues::Hold(const std::string& queue) {
    eQelStatus st = 0;
    inboxes_.push_back(qel::Inbox::Open(queue.c_str(), &st));
    EXPECT_NE(inboxes_.back(), nullptr) << queue;
}

qel::Inbox* HeldQueues::Of(const std::string& queue) {
    for (const auto& inbox : inboxes_) {
        // A failed Open leaves a null entry in the list, which has to be skipped.
        if (inbox != nullptr && inbox->Name() == queue) {
            return inbox.get();
        }
    }
    ADD_FAILURE() << "no inbox " << queue;
    return nullptr;
}

std::vector<qel::Message> HeldQueues::Answers(const std::string& queue,
                                              std::chrono::milliseconds first,
                                              std::chrono::milliseconds quiet) {
    std::vector<qel::Message> out;
    qel::Inbox* inbox = Of(queue);
    qel::Message m;
    if (inbox == nullptr || !inbox->PopUntil(std::chrono::steady_clock::now() + first, &m)) {
        return out;
    }
    out.push_back(m);
    const std::vector<qel::Message> more = Drain(queue, quiet);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

std::vector<qel::Message> HeldQueues::Drain(const std::string& queue,
                                            std::chrono::milliseconds quiet) {
    std::vector<qel::Message> out;
    qel::Inbox* inbox = Of(queue);
    qel::Message m;
    // The deadline restarts for each message: with a quiet time of 50 ms, messages 40 ms apart
    // keep the loop going.
    while (inbox != nullptr && inbox->PopUntil(std::chrono::steady_clock::now() + quiet, &m)) {
        out.push_back(m);
    }
    return out;
}

}  // namespace cu_test
