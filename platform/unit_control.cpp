/*
 * Reads control files and writes files so that they survive a power cut. WriteFileAtomic builds on
 * WriteFileDurable for a temporary file, then renames it and syncs the folder; RenameDurable does
 * only the last two steps. Both report to DurableStep once the rename has been made.
 */
#include "platform/unit_control.h"

#include "platform/durable_step.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace qel {
namespace {

// write may take only part of the data, so the rest is offered again from where it stopped.
int WriteAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string DirOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncFolderOf(const std::string& path) {
    UniqueFd dir(::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.Get() >= 0 && ::fsync(dir.Get()) == 0;
}

}  // namespace

std::string ControlPath(const std::string& name) {
    return std::string(kControlDir) + "/" + name;
}

std::string ReadControl(const std::string& name) {
    std::ifstream in(ControlPath(name));
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::string();
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

int WriteFileDurable(const std::string& path, const std::string& data) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.Get() < 0) {
        return -1;
    }
    // Stops at the first failure; fsync has to come before the close, while the descriptor is
    // still open.
    if (WriteAll(fd.Get(), data.data(), data.size()) != 0 || ::fsync(fd.Get()) != 0 ||
        fd.Close() != 0) {
        return -1;
    }
    return 0;
}

int WriteFileAtomic(const std::string& path, const std::string& data) {
    // Next to the target, because rename cannot cross file systems; the process id keeps two
    // processes from sharing one temporary file.
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    if (WriteFileDurable(tmp, data) != 0) {
        // unlink may change errno, and the caller should see the first failure.
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return -1;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return -1;
    }
    // The new content is already in place here, so -1 from a failed sync does not mean that the
    // old file is still there.
    const bool synced = SyncFolderOf(path);
    const int saved = errno;
    DurableStep("file written", path);
    if (!synced) {
        errno = saved;
        return -1;
    }
    return 0;
}

int RenameDurable(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return -1;
    }
    // Only the folder of `to` is synced, which is enough because both names share it.
    const bool synced = SyncFolderOf(to);
    const int saved = errno;
    DurableStep("renamed", from + " -> " + to);
    if (!synced) {
        errno = saved;
        return -1;
    }
    return 0;
}

}  // namespace qel
