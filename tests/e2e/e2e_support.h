// Shared pieces of the end-to-end tests: the programs a scenario can run as
// the unit and the time-outs of the waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "tools/sim/sanitizer_reports.h"
#include "tools/sim/scenario.h"

namespace e2e {

// Generous: sanitizer builds start slowly; a wait that succeeds returns at once.
inline constexpr std::chrono::milliseconds kWait{20000};

// The unit's program, or the simulator's stand-in of it.
enum class Unit { kStandin, kQuarv };

std::string ProgramPath(Unit unit);
std::string UnitName(Unit unit);
quarv_sim::ScenarioOptions OptionsFor(Unit unit);

// How often `what` stands in `text`.
size_t Count(const std::string& text, const std::string& what);
// The unit's log once `text` shows in it `count` times (or after kWait); lines
// follow the work they report.
std::string LogWith(const quarv_sim::Scenario& sim, const std::string& text, size_t count = 1);
// Waits until the DIL request thread has opened its queue, as the unit's log
// tells after its first `from` bytes (the size of the log before the unit's
// start): a request sent before that is not taken. False on time-out.
bool DilThreadListens(const quarv_sim::Scenario& sim, size_t from = 0);

// While it lives, what the sanitizers of the unit's processes report goes to
// `handler` instead of failing the running test (for the tests of that road).
class SanitizerReportsTo {
  public:
    explicit SanitizerReportsTo(quarv_sim::SanitizerReportFn handler);
    ~SanitizerReportsTo();
    SanitizerReportsTo(const SanitizerReportsTo&) = delete;
    SanitizerReportsTo& operator=(const SanitizerReportsTo&) = delete;
};

// True when the `nth` (from 1) "Active App Partition" line of the unit log names `device`.
bool LogShowsActivePartition(const std::string& log, const std::string& device, int nth);

}  // namespace e2e
