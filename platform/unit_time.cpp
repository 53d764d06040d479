/*
 * Scales and carries out waits: delay applies the time scale, logs the pause and hands the result
 * to SleepMs.
 */
#include "platform/unit_time.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "platform/kxlog.h"
#include "platform/settings.h"

namespace qel {

uint64_t ScaledMs(uint64_t milliseconds) {
    if (milliseconds == 0) {
        return 0;
    }
    const double scaled = static_cast<double>(milliseconds) * TimeScale();
    // At scale 0.01, 250 ms gives 2.5 and is cut to 2, while 10 ms gives 0.1 and is raised to 1,
    // so a polling loop still yields.
    return scaled < 1.0 ? 1 : static_cast<uint64_t>(scaled);
}

int SleepMs(uint64_t milliseconds) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
    ts.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
    // An interrupted nanosleep writes the remaining time back into ts, so the retry does not start
    // the wait over.
    while (nanosleep(&ts, &ts) != 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return 0;
}

}  // namespace qel

int delay(unsigned int milliseconds) {
    const uint64_t ms = qel::ScaledMs(milliseconds);
    if (KxLogZoneEnabled(KX_ZONE_PAUSE)) {
        // The thread tells a pause on the road of an update from a watcher's poll.
        char thread[16] = "?";
        // 16 bytes hold the longest Linux thread name with its terminator.
        pthread_getname_np(pthread_self(), thread, sizeof(thread));
        KxLog(__LINE__, KX_ZONE_PAUSE, __func__, "pause of %u ms, %llu ms at this time scale in %s",
              milliseconds, static_cast<unsigned long long>(ms), thread);
    }
    return qel::SleepMs(ms);
}
