/*
 * Measures the time a step takes: StartTimer and StopTimer write clock readings into one record,
 * and OVRA_Time_diff subtracts them, so both must have run before it.
 */
#include "install/sequence/installer_timing.h"

#include <cstdio>
#include <ctime>

#include "install/log_scope.h"
#include "platform/kxlog.h"

namespace {

int ReadClock(struct timespec* out) {
    // Read into a local first, so a failed read can't spoil the stored time.
    struct timespec now {};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        perror("clock get time");
        return -2;
    }
    *out = now;
    return 0;
}

}  // namespace

int StartTimer(InstallTiming* timing) {
    return timing != nullptr ? ReadClock(&timing->start) : -2;
}

int StopTimer(InstallTiming* timing) {
    return timing != nullptr ? ReadClock(&timing->stop) : -2;
}

double OVRA_Time_diff(const InstallTiming* timing) {
    if (timing == nullptr) {
        return 0.0;
    }
    // The nanosecond part may be negative: from 1.9 s to 3.1 s gives 2 - 0.8 = 1.2 s.
    const double diff =
        static_cast<double>(timing->stop.tv_sec - timing->start.tv_sec) +
        static_cast<double>(static_cast<long>(timing->stop.tv_nsec - timing->start.tv_nsec)) / 1e9;
    KXLOG_INFO("Difference time is %lf", diff);
    return diff;
}

int OVRA_PrintInstallDetailsQPN() {
    OVRA_LOG_SCOPE();
    return 0;
}
