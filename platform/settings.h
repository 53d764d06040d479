// Settings of the platform layer itself (runtime folder, log file, time scale).
// They come from the process environment because on the unit they are fixed by
// the framework's installation; the system's own code never reads them.
#pragma once

#include <string>

namespace qel {

// Folder holding queue sockets, notification subscriptions and persisted data.
const std::string& RuntimeDir();
// File every log line is appended to (empty: standard error only).
const std::string& LogFile();
// Factor applied to every wait of the system: 1.0 on a unit, small in tests.
double TimeScale();
// Zones forced on in addition to those the program enables ("all" or a mask).
unsigned long long ForcedLogZones();
// File the durable steps of this process are appended to (empty: not logged).
const std::string& StepLogFile();
// The durable step after which the process kills itself (0: never).
unsigned long long CrashAtStep();

}  // namespace qel
