/*
 * Keeps the subscriber list of a notification as folder entries whose names carry all the data.
 * AddSubscription writes the queue and the identity of its socket into a file name, and
 * Subscribers parses the names back and computes each identity anew. An entry counts while both
 * identities agree; otherwise the listing removes it, so a process that ended without
 * unsubscribing needs no clean-up of its own.
 */
#include "platform/np_subscriptions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/kxlog.h"
#include "platform/mc_inbox.h"
#include "platform/np_names.h"
#include "platform/unique_fd.h"

namespace qel {
namespace {

constexpr const char* kPrefix = "s-";

// Identity of the queue's current socket: its inode mixed with its creation time,
// because a restarted process often gets the freed inode back, and its fresh
// subscription must be a new entry (peers watch the folder for new subscribers).
bool SocketInode(const std::string& queue, uint64_t* inode) {
    const std::string path = QueuePath(queue.c_str());
    struct stat st;
    // A path that is not a socket counts as no queue, just like a missing one.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return false;
    }
    // Seconds and nanoseconds become one number, so 2 s and 5 ns give 2000000005. The odd
    // multiplier maps different numbers to different products modulo 2^64, so a reused inode with
    // another time yields another identity.
    const uint64_t born = static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000ULL +
                          static_cast<uint64_t>(st.st_ctim.tv_nsec);
    *inode = static_cast<uint64_t>(st.st_ino) ^ (born * 0x9E3779B97F4A7C15ULL);
    return true;
}

// Splits "s-<queue>@<inode>"; false for anything else.
bool ParseEntry(const char* entry, std::string* queue, uint64_t* inode) {
    const size_t prefix = std::strlen(kPrefix);
    if (std::strncmp(entry, kPrefix, prefix) != 0) {
        return false;
    }
    // The last '@' separates the identity, so "s-a@b@7" splits into "a@b" and 7. An empty queue
    // ("s-@7") or a missing number ("s-a@") is refused.
    const char* at = std::strrchr(entry, '@');
    if (at == nullptr || at == entry + prefix || at[1] == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(at + 1, &end, 10);
    // errno reports a number too large for the type, and `end` reports characters after the
    // digits.
    if (errno != 0 || *end != '\0') {
        return false;
    }
    queue->assign(entry + prefix, at);
    *inode = v;
    return CheckName(queue->c_str()) == QEL_STATUS_SUCCESS;
}

}  // namespace

eQelStatus AddSubscription(const std::string& name, const std::string& queue) {
    uint64_t inode = 0;
    if (!SocketInode(queue, &inode)) {
        KXLOG_ERR("Subscription of %s to %s: the queue does not exist", queue.c_str(),
                  name.c_str());
        return QEL_STATUS_NOT_FOUND;
    }
    const std::string dir = NotificationDir(name);
    if (!MakeDirs(dir)) {
        return QEL_STATUS_FAILURE;
    }
    const std::string path = dir + "/" + kPrefix + queue + "@" + std::to_string(inode);
    // Without O_EXCL, subscribing again from the same socket opens the existing entry and
    // succeeds. The file stays empty.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        KXLOG_ERR("Subscription %s cannot be made: %s", path.c_str(), std::strerror(errno));
        return QEL_STATUS_FAILURE;
    }
    return QEL_STATUS_SUCCESS;
}

std::vector<std::string> Subscribers(const std::string& name) {
    std::vector<std::string> out;
    const std::string dir = NotificationDir(name);
    DIR* d = ::opendir(dir.c_str());
    // A folder that cannot be opened, as before the first subscription, gives an empty list and
    // not an error.
    if (d == nullptr) {
        return out;
    }
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
        std::string queue;
        uint64_t inode = 0;
        if (!ParseEntry(e->d_name, &queue, &inode)) {
            continue;
        }
        uint64_t now = 0;
        // After a restart a queue can have two entries; the old identity no longer matches, so the
        // queue is returned once and not sent to twice.
        if (SocketInode(queue, &now) && now == inode) {
            out.push_back(queue);
        } else {
            stale.push_back(dir + "/" + e->d_name);
        }
    }
    ::closedir(d);
    // Removed after the scan, so the folder is not changed while it is being read. ENOENT is no
    // failure: another publisher may have removed the same entry first.
    for (const std::string& path : stale) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            KXLOG_WARN("Stale subscription %s cannot be removed: %s", path.c_str(),
                       std::strerror(errno));
        }
    }
    return out;
}

}  // namespace qel
