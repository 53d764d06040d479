/*
 * Receives datagrams on a Unix socket bound in the runtime folder and hands them out in order as
 * messages. Opening checks the name, binds the socket, makes two eventfds and starts the reader
 * thread. That thread, the consumer and local deliveries all move datagrams into one deque through
 * DrainLocked; mutex_ covers both the receive and the append, so arrival order holds whoever
 * drains. The destructor stops and joins the reader before closing the descriptors it polls.
 */
#include "platform/mc_inbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kxlog.h"
#include "platform/mc_wire.h"
#include "platform/settings.h"

namespace qel {
namespace {

// Creates the runtime folder (and its parents) when it is missing.
void EnsureRuntimeDir() {
    const std::string& dir = RuntimeDir();
    // Makes one folder per prefix: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the leading
    // slash, so mkdir never gets an empty path.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                return;  // bind reports the failure
            }
        }
    }
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    // The path needs room for its NUL: with the 108-byte sun_path of Linux, 107 characters is the
    // longest that fits.
    if (path.empty() || path.size() >= sizeof(addr->sun_path)) {
        return false;
    }
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a live receiver is bound at `addr`.
bool SomeoneListens(const sockaddr_un& addr) {
    int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    // Connecting a datagram socket sends nothing, so the receiver does not notice the probe. A
    // socket file whose owner has died refuses the connection.
    bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(probe);
    return live;
}

// Turns one datagram into a message; false for anything malformed.
bool Decode(const uint8_t* buf, size_t n, Message* out) {
    McWireHeader hdr;
    if (n < sizeof(hdr)) {
        return false;
    }
    std::memcpy(&hdr, buf, sizeof(hdr));
    // The header must account for the datagram exactly: 80 bytes received need length 4, since 80
    // - 76 = 4. The size check above keeps the subtraction from wrapping.
    if (hdr.magic != kMcWireMagic || hdr.length != n - sizeof(hdr) || hdr.length > kQelMaxPayload) {
        return false;
    }
    // A peer may fill all 64 bytes without a NUL. Forcing one here bounds the string reads below.
    hdr.source[sizeof(hdr.source) - 1] = '\0';
    if (hdr.source[0] == '\0') {
        return false;
    }
    out->command = hdr.command;
    out->source.assign(hdr.source);
    out->data.assign(buf + sizeof(hdr), buf + n);
    out->internal = false;
    return true;
}

}  // namespace

// The length limit is 63 characters, so a name that passes fits the 64-byte source field of the
// wire header with its NUL.
eQelStatus CheckName(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    const size_t len = std::strlen(name);
    if (len > kQelMaxNameLength) {
        return QEL_STATUS_TOO_LARGE;
    }
    // A name is one file in the runtime folder, never a path.
    if (std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    return QEL_STATUS_SUCCESS;
}

std::string QueuePath(const char* name) {
    if (CheckName(name) != QEL_STATUS_SUCCESS) {
        return std::string();
    }
    return RuntimeDir() + "/" + name;
}

std::unique_ptr<Inbox> Inbox::Open(const char* name, eQelStatus* status) {
    eQelStatus dummy;
    status = status != nullptr ? status : &dummy;
    *status = CheckName(name);
    if (*status != QEL_STATUS_SUCCESS) {
        return nullptr;
    }
    const std::string path = QueuePath(name);
    sockaddr_un addr;
    // CheckName limits only the name; joined to the runtime folder, the path may still exceed the
    // socket address.
    if (!FillAddress(path, &addr)) {
        *status = QEL_STATUS_TOO_LARGE;
        return nullptr;
    }
    // Must come before bind, which creates the socket file but no folders.
    EnsureRuntimeDir();
    int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        *status = QEL_STATUS_FAILURE;
        return nullptr;
    }
    // On failure errno is tested first, before the probe can overwrite it. The old file is
    // unlinked only when the address is in use and the probe finds no receiver.
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        // A socket file left by a receiver that died is taken over; a live one is not.
        if (errno != EADDRINUSE || SomeoneListens(addr) || ::unlink(path.c_str()) != 0 ||
            ::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            KXLOG_ERR("Queue %s cannot be bound at %s: %s", name, path.c_str(),
                      std::strerror(errno));
            ::close(sock);
            *status = QEL_STATUS_WRONG_STATE;
            return nullptr;
        }
    }
    struct stat st;
    // Remembers which file this bind created, so the destructor can tell it from one that a later
    // receiver put at the same path.
    const uint64_t inode = ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    int stopFd = ::eventfd(0, EFD_CLOEXEC);
    // Non-blocking, unlike stopFd, because PopUntil reads it. stopFd is only written and polled,
    // so one write keeps it readable for good.
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0 || wakeFd < 0) {
        ::close(sock);
        ::unlink(path.c_str());
        if (stopFd >= 0) {
            ::close(stopFd);
        }
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
        *status = QEL_STATUS_FAILURE;
        return nullptr;
    }
    std::unique_ptr<Inbox> inbox(new Inbox(name, path, sock, stopFd, wakeFd, inode));
    // Started last, when every field the reader uses is set. Returning the unique_ptr does not
    // move the object, so the thread's pointer stays valid.
    inbox->reader_ = std::thread(&Inbox::ReadLoop, inbox.get());
    *status = QEL_STATUS_SUCCESS;
    return inbox;
}

Inbox::Inbox(std::string name, std::string path, int sock, int stopFd, int wakeFd, uint64_t inode)
    : name_(std::move(name)),
      path_(std::move(path)),
      sock_(sock),
      stopFd_(stopFd),
      wakeFd_(wakeFd),
      inode_(inode),
      bufSize_(sizeof(McWireHeader) + kQelMaxPayload + 1),
      buf_(new uint8_t[bufSize_]) {}

// Only the reader thread is waited for here. The caller must make sure that no consumer is still
// inside Pop or PopUntil.
Inbox::~Inbox() {
    const uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof(one)) != sizeof(one)) {
        KXLOG_ERR("Queue %s: reader cannot be told to stop", name_.c_str());
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    // Remove the socket file only while it is still ours.
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
    ::close(sock_);
    ::close(stopFd_);
    ::close(wakeFd_);
}

void Inbox::ReadLoop() {
    pollfd fds[2] = {{sock_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            KXLOG_ERR("Queue %s: poll failed: %s", name_.c_str(), std::strerror(errno));
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        bool more = true;
        while (more) {
            // Locked anew for each batch, so a consumer can get in between. With 150 datagrams
            // waiting, the batches are 64, 64 and 22; the last finds the socket empty and clears
            // `more`.
            std::lock_guard<std::mutex> lock(mutex_);
            if (DrainLocked(&more) > 0) {
                WakeLocked();
            }
        }
    }
}

// The caller holds mutex_, which also guards buf_. `more` ends up true only when a full batch was
// taken; an empty socket or a receive error leaves it false.
size_t Inbox::DrainLocked(bool* more) {
    // A bounded batch per lock, so a flood does not keep the consumer out.
    constexpr size_t kBatch = 64;
    size_t got = 0;
    *more = false;
    while (got < kBatch) {
        // MSG_TRUNC returns the datagram's real size even when it exceeds the buffer, which
        // exposes oversized ones. MSG_DONTWAIT matters because the other drainer may have emptied
        // the socket since poll, and blocking here would hold the mutex.
        ssize_t n = ::recv(sock_, buf_.get(), bufSize_, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                KXLOG_ERR("Queue %s: receive failed: %s", name_.c_str(), std::strerror(errno));
            }
            return got;
        }
        Message m;
        if (static_cast<size_t>(n) > bufSize_ || !Decode(buf_.get(), static_cast<size_t>(n), &m)) {
            KXLOG_WARN("Queue %s: malformed datagram of %zd bytes dropped", name_.c_str(), n);
            continue;
        }
        queue_.push_back(std::move(m));
        ++got;
    }
    *more = true;
    return got;
}

Message Inbox::Pop() {
    Message m;
    // time_point::max() stands for no deadline: PopUntil then polls without a timeout and does no
    // clock arithmetic.
    PopUntil(std::chrono::steady_clock::time_point::max(), &m);
    return m;
}

bool Inbox::PopUntil(std::chrono::steady_clock::time_point deadline, Message* out) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Queued messages are older than those still in the socket, so the socket is read only
            // when the queue is empty. This happens before the deadline test, so a waiting message
            // is returned even when the deadline has passed.
            if (queue_.empty()) {
                bool more;
                DrainLocked(&more);
            }
            if (!queue_.empty()) {
                *out = std::move(queue_.front());
                queue_.pop_front();
                return true;
            }
        }
        int timeoutMs = -1;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) {
                return false;
            }
            // The cast drops fractions: 2.7 ms left becomes 2, and adding 1 gives a 3 ms wait, so
            // poll does not time out ahead of the deadline.
            timeoutMs = static_cast<int>(left.count()) + 1;
        }
        // An idle consumer waits on the socket itself (and on the reader's
        // and local deliveries' wake-up), so a message wakes it directly.
        pollfd fds[2] = {{sock_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
            KXLOG_ERR("Queue %s: wait failed: %s", name_.c_str(), std::strerror(errno));
            return false;
        }
        if (fds[1].revents != 0) {
            uint64_t count;
            // The read resets the counter to zero, merging several wake-ups into one. Without it
            // the next poll would return at once, again and again.
            if (::read(wakeFd_, &count, sizeof(count)) < 0 && errno != EAGAIN) {
                KXLOG_ERR("Queue %s: wake-up lost", name_.c_str());
            }
        }
    }
}

// Called with mutex_ held. The eventfd keeps its count, so a wake-up written before the consumer
// reaches poll is not lost.
void Inbox::WakeLocked() {
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof(one)) != sizeof(one)) {
        KXLOG_ERR("Queue %s: consumer cannot be woken", name_.c_str());
    }
}

void Inbox::Push(Message m) {
    std::lock_guard<std::mutex> lock(mutex_);
    // What was sent before stays ahead of the local message.
    bool more = true;
    // Repeats until the socket is empty, not just for one batch: with A and B still in the socket,
    // pushing C queues A, B, C.
    while (more) {
        DrainLocked(&more);
    }
    queue_.push_back(std::move(m));
    // Under the lock: once it is released the consumer may end the inbox.
    WakeLocked();
}

}  // namespace qel
