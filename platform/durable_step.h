// Crash points of the unit's process. Every primitive that makes a durable change
// (an atomic file write, and with it every stored record and partition-state change;
// a copied file; a rename, removal, new folder or emptied folder; a command run)
// reports the change here once it is complete. Power-cut tests use the platform
// settings QEL_STEP_LOG (append "<n> <what>" per step, n counted from the start of
// the process) and QEL_CRASH_AT=k (the process kills itself with SIGKILL right after
// its k-th step) to cut the power at every step of an operation in turn.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

// One durable change is complete: `what` names the kind, `detail` the object
// (a path, a command line). Thread-safe; steps of concurrent threads are
// counted one after the other.
void DurableStep(const char* what, const std::string& detail = std::string());

// Steps this process has completed so far.
uint64_t DurableStepCount();

}  // namespace qel
