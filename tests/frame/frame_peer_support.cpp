/*
 * Plays the far end of the frame's queues: a peer reads from an inbox it opened itself, and SendAs
 * opens, uses and closes a sender for a single message.
 */
#include "tests/frame/frame_peer_support.h"

#include <chrono>

#include "platform/mc_queue.h"

namespace frametest {

Peer::Peer(const char* queueName) {
    eQelStatus status = QEL_STATUS_SUCCESS;
    inbox_ = qel::Inbox::Open(queueName, &status);
}

bool Peer::Next(qel::Message* out, int ms) {
    if (!inbox_) {
        return false;
    }
    return inbox_->PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), out);
}

bool Peer::NextWith(uint32_t command, qel::Message* out, int ms) {
    // The deadline is fixed before the loop, so skipped messages do not lengthen the wait: after a
    // stray one at 4000 of 5000 ms, 1000 ms remain.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (inbox_ && inbox_->PopUntil(deadline, out)) {
        if (out->command == command) {
            return true;
        }
    }
    return false;
}

bool Peer::Silent(int ms) {
    qel::Message ignored;
    return !Next(&ignored, ms);
}

int SendAs(const char* queue, const char* source, uint32_t command, const void* data,
           uint32_t length) {
    McHandle sender = McOpenSender(queue);
    if (sender == nullptr) {
        return QEL_STATUS_NOT_FOUND;
    }
    const int status = McSend(sender, source, command, length, data);
    McClose(sender);
    return status;
}

}  // namespace frametest
