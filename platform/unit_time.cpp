#include "platform/unit_time.h"

#include <cerrno>
#include <ctime>

#include "platform/settings.h"

namespace qel {

uint64_t ScaledMs(uint64_t milliseconds) {
    if (milliseconds == 0) {
        return 0;
    }
    const double scaled = static_cast<double>(milliseconds) * TimeScale();
    return scaled < 1.0 ? 1 : static_cast<uint64_t>(scaled);
}

}  // namespace qel

int delay(unsigned int milliseconds) {
    const uint64_t ms = qel::ScaledMs(milliseconds);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    while (nanosleep(&ts, &ts) != 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return 0;
}
