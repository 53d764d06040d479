/*
 * Reads a file in blocks into a string, checking the size limit before and during the read.
 */
#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/unique_fd.h"

namespace qel {

bool ReadRegularFile(const char* path, size_t maxBytes, std::string& out) {
    out.clear();
    if (path == nullptr) {
        return false;
    }
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return false;
    }
    struct stat st;
    // Asked of the open descriptor, not the path, so the file that was checked is the one that is
    // read.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > maxBytes) {
        return false;
    }
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            out.clear();
            return false;
        }
        if (n == 0) {
            return true;
        }
        out.append(buf, static_cast<size_t>(n));
        // The size from fstat is only a snapshot, so the limit is checked again after each block.
        if (out.size() > maxBytes) {
            out.clear();
            return false;  // grew while being read
        }
    }
}

}  // namespace qel
