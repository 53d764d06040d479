// What the sanitizers of a unit's process report: each process the simulator
// starts writes its reports into files of a folder of its own (the runtimes'
// log_path), so that a report counts however the process ended (a power cut, a
// reboot's SIGTERM) and whoever drives the scenario hears of it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quarv_sim {

// "NAME=value" settings for a child: the sanitizer options of this process with
// their reports sent to files beginning with `logPrefix` (one per process id).
std::vector<std::string> SanitizerLogEnvironment(const std::string& logPrefix);

// The reports written under `logPrefix` so far, every process's, each file read
// once and removed; "" when there are none.
std::string TakeSanitizerReports(const std::string& logPrefix);

// True for an end only a sanitizer (or a crash) gives: a fatal signal other than
// the simulator's SIGKILL and SIGTERM, or a sanitizer's own exit status.
bool IsSanitizerOrCrashEnd(int waitStatus);

// Who hears of a report: by default it is written to standard error; the
// end-to-end tests fail the running test with it.
using SanitizerReportFn = std::function<void(const std::string& report)>;
void SetSanitizerReportHandler(SanitizerReportFn handler);
void TellSanitizerReport(const std::string& report);

}  // namespace quarv_sim
