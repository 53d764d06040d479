/*
 * Implements the queue handles, which send to another receiver or own one. A sender either calls a
 * function served in this process or writes one datagram per message to a connected Unix socket. A
 * receiver wraps an Inbox and keeps the last message it popped, so its payload can be read again
 * after the receive call. Which fields of the handle are set decides what it can do, and each call
 * checks them before use.
 */
#include "platform/mc_queue.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/kxlog.h"
#include "platform/local_queue.h"
#include "platform/mc_inbox.h"
#include "platform/mc_wire.h"

namespace {

// A receiver that takes nothing for this long is taken as gone.
constexpr int kSendTimeoutSec = 5;

}  // namespace

// Exactly one of `fd`, `local` and `inbox` is set in an opened handle. McSend accepts the first
// two, the receive calls only the third.
struct McQueue {
    std::string name;
    // Sender side.
    int fd = -1;
    qel::LocalQueueFn local = nullptr;  // served inside this process
    sockaddr_un addr{};
    // Receiver side.
    std::unique_ptr<qel::Inbox> inbox;
    qel::Message last;

    ~McQueue() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

namespace {

// Also used on a socket that is already connected: connecting a datagram socket again replaces its
// peer, so a new receiver can be reached through the old descriptor.
bool Connect(McQueue* q) {
    return ::connect(q->fd, reinterpret_cast<const sockaddr*>(&q->addr), sizeof(q->addr)) == 0;
}

}  // namespace

McHandle McOpenSender(const char* queueName) {
    const std::string path = qel::QueuePath(queueName);
    if (path.empty()) {
        KXLOG_ERR("Invalid queue name");
        return nullptr;
    }
    // Held by unique_ptr until success, so each early return below also closes the socket through
    // ~McQueue.
    std::unique_ptr<McQueue> q(new McQueue);
    q->name = queueName;
    // Looked up before any socket is made; a local handle keeps fd at -1 and needs no receiver's
    // socket file.
    q->local = qel::FindLocalQueue(queueName);
    if (q->local != nullptr) {
        return q.release();
    }
    q->addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(q->addr.sun_path)) {
        KXLOG_ERR("Queue path too long: %s", path.c_str());
        return nullptr;
    }
    std::memcpy(q->addr.sun_path, path.c_str(), path.size() + 1);
    q->fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (q->fd < 0) {
        return nullptr;
    }
    timeval tv{kSendTimeoutSec, 0};
    // Bounds a send that blocks on a full receiver: it then fails with EAGAIN, which McSend
    // reports as QEL_STATUS_TIMEOUT.
    if (::setsockopt(q->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
        return nullptr;
    }
    // Connecting tells at once whether the queue exists.
    if (!Connect(q.get())) {
        return nullptr;
    }
    return q.release();
}

eQelStatus McSend(McHandle sender, const char* source, uint32_t command, uint32_t length,
                  const void* data) {
    if (sender == nullptr || (sender->fd < 0 && sender->local == nullptr)) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    eQelStatus st = qel::CheckName(source);
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    if (length > kQelMaxPayload) {
        return QEL_STATUS_TOO_LARGE;
    }
    if (length > 0 && data == nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    // Placed after the checks, so a local function gets arguments held to the same limits as a
    // datagram.
    if (sender->local != nullptr) {
        return sender->local(source, command, length, data);
    }
    qel::McWireHeader hdr;
    // Clears the bytes behind the name too: they terminate it, and no leftover stack contents
    // reach the other process.
    std::memset(&hdr, 0, sizeof(hdr));
    hdr.magic = qel::kMcWireMagic;
    hdr.command = command;
    hdr.length = length;
    std::memcpy(hdr.source, source, std::strlen(source));  // length checked above
    // Header and payload leave as one datagram without being joined in a buffer first: 5 payload
    // bytes make 76 + 5 = 81. sendmsg only reads the payload, so casting const away is harmless.
    iovec iov[2] = {{&hdr, sizeof(hdr)}, {const_cast<void*>(data), length}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = length > 0 ? 2 : 1;
    bool reconnected = false;
    for (;;) {
        // MSG_NOSIGNAL turns a broken connection into an error code instead of a SIGPIPE that
        // could end the process.
        ssize_t n = ::sendmsg(sender->fd, &msg, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(sizeof(hdr) + length)) {
            return QEL_STATUS_SUCCESS;
        }
        if (n >= 0) {
            return QEL_STATUS_FAILURE;  // a datagram is never sent in part
        }
        if (errno == EINTR) {
            continue;
        }
        // The receiver went away; a new receiver of the same name is taken once.
        if ((errno == ECONNREFUSED || errno == ENOTCONN) && !reconnected) {
            // Allows one reconnect per call. If the new peer refuses as well, the test below
            // returns QEL_STATUS_NOT_FOUND instead of looping.
            reconnected = true;
            if (Connect(sender)) {
                continue;
            }
            return QEL_STATUS_NOT_FOUND;
        }
        if (errno == ECONNREFUSED || errno == ENOENT) {
            return QEL_STATUS_NOT_FOUND;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            KXLOG_ERR("Queue %s takes no messages", sender->name.c_str());
            return QEL_STATUS_TIMEOUT;
        }
        if (errno == EMSGSIZE || errno == ENOBUFS) {
            return QEL_STATUS_TOO_LARGE;
        }
        return QEL_STATUS_FAILURE;
    }
}

const char* McGetQueueName(McHandle handle) {
    return handle != nullptr ? handle->name.c_str() : "";
}

eQelStatus McClose(McHandle handle) {
    if (handle == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    // For a receiver this destroys the Inbox, which joins its reader thread and removes the socket
    // file if it is still its own.
    delete handle;
    return QEL_STATUS_SUCCESS;
}

McHandle McOpenReceiver(const char* queueName) {
    eQelStatus st = QEL_STATUS_SUCCESS;
    std::unique_ptr<qel::Inbox> inbox = qel::Inbox::Open(queueName, &st);
    if (!inbox) {
        KXLOG_ERR("Receiver on %s cannot be opened (status %d)",
                  queueName != nullptr ? queueName : "(null)", st);
        return nullptr;
    }
    McQueue* q = new McQueue;
    q->name = queueName;
    q->inbox = std::move(inbox);
    return q;
}

eQelStatus McReceive(McHandle receiver, char* source, uint32_t* command, uint32_t bufferSize,
                     void* buffer) {
    if (receiver == nullptr || !receiver->inbox) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    if (source == nullptr || command == nullptr || (bufferSize > 0 && buffer == nullptr)) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    // Replaces the previous message, so payload data not yet fetched from it is gone.
    receiver->last = receiver->inbox->Pop();
    const qel::Message& m = receiver->last;
    std::memcpy(source, m.source.c_str(), m.source.size() + 1);  // at most 64 bytes
    *command = m.command;
    // A short buffer is not an error: of a 10-byte payload, a 4-byte buffer gets 4 bytes, while
    // McGetLength still reports 10.
    const size_t n = m.data.size() < bufferSize ? m.data.size() : bufferSize;
    if (n > 0) {
        std::memcpy(buffer, m.data.data(), n);
    }
    return QEL_STATUS_SUCCESS;
}

uint32_t McGetLength(McHandle receiver) {
    if (receiver == nullptr || !receiver->inbox) {
        return 0;
    }
    // Before the first receive `last` is an empty message, so the result is 0.
    return static_cast<uint32_t>(receiver->last.data.size());
}

eQelStatus McGetData(McHandle receiver, void* buffer, uint32_t bufferSize) {
    if (receiver == nullptr || !receiver->inbox) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    if (bufferSize > 0 && buffer == nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    const qel::Message& m = receiver->last;
    const size_t n = m.data.size() < bufferSize ? m.data.size() : bufferSize;
    // The buffer may be null when bufferSize is 0, and memcpy must not be given a null pointer.
    if (n > 0) {
        std::memcpy(buffer, m.data.data(), n);
    }
    return QEL_STATUS_SUCCESS;
}
