/*
 * Looks for the path with stat, sleeping between looks, until it is there or the scaled limit has
 * passed on the steady clock.
 */
#include "platform/waitfor.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "platform/kxlog.h"
#include "platform/unit_time.h"

namespace {

// One line for the whole wait: the polls themselves would flood the pause zone.
void LogWait(const char* path, std::chrono::steady_clock::time_point start, bool found) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    KXLOG(KX_ZONE_PAUSE, "waited %lld ms for %s (%s)", static_cast<long long>(waited.count()), path,
          found ? "there" : "timed out");
}

}  // namespace

int waitfor(const char* path, int maxwait_ms, int poll_ms) {
    if (path == nullptr || maxwait_ms < 0 || poll_ms < 0) {
        errno = EINVAL;
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(qel::ScaledMs(static_cast<uint64_t>(maxwait_ms)));
    const uint64_t step = qel::ScaledMs(poll_ms > 0 ? static_cast<uint64_t>(poll_ms) : 1);
    // The path is looked at before the limit is checked, so a maxwait_ms of 0 still gets one look.
    // A path found on that first look returns without a log line.
    for (bool polled = false;; polled = true) {
        struct stat st;
        // stat follows links, so a dangling link counts as not there yet.
        if (::stat(path, &st) == 0) {
            if (polled) {
                LogWait(path, start, true);
            }
            return 0;
        }
        if (std::chrono::steady_clock::now() - start >= limit) {
            LogWait(path, start, false);
            // Set after the log call, which could change errno itself.
            errno = ETIMEDOUT;
            return -1;
        }
        qel::SleepMs(step);
    }
}
