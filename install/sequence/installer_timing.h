// Timing of an installation: the record InstallerData owns and the clock
// operations of the sequence's steps.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>

#include "frame/ovra_records.h"

// Timing of one installation, owned by InstallerData.
struct InstallTiming {
    struct timespec start {};
    struct timespec stop {};
    std::array<double, kOvraMaxPackages> install_time{};
    std::array<double, kOvraMaxPackages> version_file_time{};
    double copy_time = 0.0;
    int32_t copied_count = 0;
    std::array<int32_t, kOvraMaxPackages> installed{};  // 1: installed in this run
    double total_time = 0.0;
};

// Monotonic clock into the record's start or stop time; 0, or -2 (the time kept).
int StartTimer(InstallTiming* timing);
int StopTimer(InstallTiming* timing);
// Seconds from start to stop.
double OVRA_Time_diff(const InstallTiming* timing);
// Marks the end of the per-package installation in the log (entry and exit); 0.
int OVRA_PrintInstallDetailsQPN();
