// The receiving side of a named queue: a datagram socket in the runtime folder
// and a reader thread that moves every datagram into an unbounded in-process
// queue at once. The kernel keeps only a few datagrams per socket, so without
// the reader a busy receiver would block its senders (and two threads sending
// to each other would deadlock).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/qel_types.h"

namespace qel {

struct Message {
    uint32_t command = 0;
    std::string source;
    std::vector<uint8_t> data;
    // Made by this process's framework (thread start and stop, exit); a peer
    // cannot produce such a message.
    bool internal = false;
    // Notification a local answer is about (what QelGetLastNotification gives).
    std::string notification;
};

// Path of a queue's socket; empty when the name is not usable.
std::string QueuePath(const char* name);
// QEL_STATUS_SUCCESS when `name` can name a queue or a message source.
eQelStatus CheckName(const char* name);

class Inbox {
  public:
    // Binds the queue and starts draining it; null (with *status) on failure,
    // also when a live receiver holds the name already.
    static std::unique_ptr<Inbox> Open(const char* name, eQelStatus* status);
    ~Inbox();
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    const std::string& Name() const { return name_; }
    // Oldest message; blocks until there is one.
    Message Pop();
    // Oldest message if one arrives before `deadline`.
    bool PopUntil(std::chrono::steady_clock::time_point deadline, Message* out);
    // Local delivery behind everything sent to the queue so far.
    void Push(Message m);

  private:
    Inbox(std::string name, std::string path, int sock, int stopFd, int wakeFd, uint64_t inode);
    void ReadLoop();
    // Moves datagrams from the socket into the queue; *more when some may be left.
    size_t DrainLocked(bool* more);
    void WakeLocked();

    const std::string name_;
    const std::string path_;
    const int sock_;
    const int stopFd_;
    const int wakeFd_;  // wakes a consumer waiting in PopUntil
    const uint64_t inode_;
    std::mutex mutex_;
    std::deque<Message> queue_;
    // Receive buffer, used under mutex_. Sized for the largest datagram but left
    // unfilled: most messages are small, and every thread has an inbox, so its
    // untouched pages must stay out of the process's memory.
    const size_t bufSize_;
    std::unique_ptr<uint8_t[]> buf_;
    std::thread reader_;
};

}  // namespace qel
