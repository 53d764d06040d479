// A peer process of the frame played by the test: it owns a queue, keeps what
// arrives and lets the test wait for it with a time-out.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/mc_inbox.h"

namespace frametest {

class Peer {
  public:
    explicit Peer(const char* queueName);
    bool IsOpen() const { return inbox_ != nullptr; }
    // The next message, or false after `ms` milliseconds without one.
    bool Next(qel::Message* out, int ms = 5000);
    // The next message with `command`, skipping others; false after `ms`.
    bool NextWith(uint32_t command, qel::Message* out, int ms = 5000);
    // True when nothing arrives within `ms` milliseconds.
    bool Silent(int ms = 200);

  private:
    std::unique_ptr<qel::Inbox> inbox_;
};

// Sends as `source` to `queue`; the send status.
int SendAs(const char* queue, const char* source, uint32_t command, const void* data = nullptr,
           uint32_t length = 0);

template <class T>
T As(const qel::Message& m) {
    T value{};
    if (m.data.size() >= sizeof(T)) {
        std::memcpy(&value, m.data.data(), sizeof(T));
    }
    return value;
}

}  // namespace frametest
