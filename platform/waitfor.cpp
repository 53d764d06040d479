#include "platform/waitfor.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "platform/unit_time.h"

int waitfor(const char* path, int maxwait_ms, int poll_ms) {
    if (path == nullptr || maxwait_ms < 0 || poll_ms < 0) {
        errno = EINVAL;
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(qel::ScaledMs(static_cast<uint64_t>(maxwait_ms)));
    const unsigned int step = poll_ms > 0 ? static_cast<unsigned int>(poll_ms) : 1;
    for (;;) {
        struct stat st;
        if (::stat(path, &st) == 0) {
            return 0;
        }
        if (std::chrono::steady_clock::now() - start >= limit) {
            errno = ETIMEDOUT;
            return -1;
        }
        delay(step);
    }
}
