/*
 * Loops over pread, which leaves the descriptor's file position alone.
 */
#include "platform/read_at.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace qel {

bool ReadAllAt(int fd, void* buffer, size_t length, uint64_t offset) {
    auto* at = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, at + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 is the end of the file. If 60 of 100 bytes came, the next pass asks for 40 at offset +
        // 60.
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace qel
