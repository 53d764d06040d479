/*
 * Maps notification names to folders below the runtime folder and locks such a folder between
 * processes. Names are escaped into plain file names first, so a name cannot lead out of its
 * parent folder. Creating a NotificationLock makes the folder if needed, then waits for an
 * exclusive lock on a file inside it.
 */
#include "platform/np_names.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/kxlog.h"
#include "platform/settings.h"

namespace qel {
namespace {

// Room left in a folder entry for the suffixes the store adds.
constexpr size_t kMaxFileName = 200;

bool Plain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

std::string NotificationFileName(const std::string& name) {
    std::string out;
    // In the worst case each byte becomes three characters.
    out.reserve(name.size() * 3);
    for (unsigned char c : name) {
        if (Plain(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            // "a/b" becomes "a%2Fb". The percent sign is escaped too, so two different names
            // cannot share a file name. The unsigned type keeps bytes above 0x7F at two hex
            // digits.
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out.append(hex);
        }
    }
    return out;
}

eQelStatus CheckNotificationName(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    const size_t len = std::strlen(name);
    // The escaped form has its own limit: 70 slashes grow to 210 characters, which is over 200.
    if (len > kQelMaxNotificationName || NotificationFileName(name).size() > kMaxFileName) {
        return QEL_STATUS_TOO_LARGE;
    }
    return QEL_STATUS_SUCCESS;
}

std::string NotificationDir(const std::string& name) {
    return RuntimeDir() + "/notify/" + NotificationFileName(name);
}

bool MakeDirs(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                KXLOG_ERR("Folder %s cannot be made: %s", part.c_str(), std::strerror(errno));
                return false;
            }
        }
    }
    return true;
}

NotificationLock::NotificationLock(const std::string& name) {
    const std::string dir = NotificationDir(name);
    if (!MakeDirs(dir)) {
        return;
    }
    const std::string path = dir + "/.lock";
    // Held in a local until flock succeeds, so a failed attempt closes the file and never sets
    // fd_.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        KXLOG_ERR("Lock %s cannot be opened: %s", path.c_str(), std::strerror(errno));
        return;
    }
    while (::flock(fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            KXLOG_ERR("Lock %s cannot be taken: %s", path.c_str(), std::strerror(errno));
            return;
        }
    }
    fd_ = std::move(fd);  // closing the descriptor releases the lock
}

}  // namespace qel
