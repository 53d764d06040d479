// The power-cut matrix of an update (from a stick, from the cloud over Wi-Fi, or from the cloud
// through the phone). A counting run logs every durable step of each process of the unit during
// one clean update; then, for every such
// step in turn, the unit's process kills itself right after that step (a power
// cut at that point), is started again on the same root and finishes. Every
// run must end in the state of the uninterrupted one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quarv_sim {
class Scenario;
}

namespace power_cut {

// The harness's own files, in the unit's /tmp where the unit never looks.
inline constexpr const char* kHarnessDir = "/tmp/power_cut";

// The unit's command line for a run whose files are in `dir`: the n-th start
// of the unit logs its durable steps to "<dir>/steps.<n>", and the start named
// in "<dir>/crash" ("<start> <step>", removed when taken) cuts the power right
// after that step.
std::vector<std::string> CountedUnitCommand(const std::string& dir);
// The step lines ("<n> <what> <detail>") the `start`-th start logged so far.
std::vector<std::string> StepLines(const std::string& dir, int start);

// The `step`-th durable step (from 1) of the `start`-th process the unit ran
// during an update (from 1; a reboot starts the next one).
struct CrashPoint {
    int start = 0;
    uint64_t step = 0;
    std::string name;  // what the counting run logged for it
};

// What a run leaves behind, one entry per aspect ("file /fs/images/x" -> its
// size and digest, "boot state" -> the partition library's state, ...).
using EndState = std::map<std::string, std::string>;

// "<aspect>: <reference> | <got>" for every aspect that differs.
std::vector<std::string> Differences(const EndState& reference, const EndState& got);

// The writable state of the unit root (its file systems, platform state, boot
// files, partitions, the provisioning store at the end of the flash device and
// the unit's /tmp) copied into a folder, and put back.
class UnitSnapshot {
  public:
    explicit UnitSnapshot(std::string folder) : folder_(std::move(folder)) {}
    bool Take(std::string* error) const;
    bool Restore(std::string* error) const;

  private:
    std::string folder_;
};

// What follows a cut, and the ignition after the update.
enum class Ignition {
    kProcessRestart,  // the unit's process alone is started again (Scenario::Restart)
    kBoot,            // the head unit boots: its /tmp is lost, a pending partition
                      // toggle takes effect (Scenario::Reboot), then the process starts
};

// For readable test names.
inline void PrintTo(Ignition i, std::ostream* os) {
    *os << (i == Ignition::kBoot ? "boot" : "process restart");
}

struct RunOptions {
    Ignition ignition = Ignition::kProcessRestart;
    std::vector<std::string> unitEnvironment;  // "NAME=value" platform settings
    // At rest: no step, start or reboot this long, the process awake and none
    // of its threads or commands running, waiting to run or waiting for the disk.
    std::chrono::milliseconds quiet{700};
    std::chrono::milliseconds limit{std::chrono::seconds(90)};  // a run that takes longer fails
    // The stick laid out on the mount point is inserted after the first wake-up.
    bool insertStick = true;
    // Called once each start of the unit is seen (from 1), e.g. to join a network
    // and ask for an update; the run waits for it.
    std::function<void(quarv_sim::Scenario& sim, int start)> afterStart;
    // End-state paths (prefixes) not compared: files whose content follows the clock.
    std::vector<std::string> notCompared;
};

struct RunResult {
    bool settled = false;  // the unit came to rest within the limit
    std::string problem;   // what went wrong when it did not, or the cut was not reached
    int starts = 0;
    std::vector<std::vector<std::string>> steps;  // per process, its steps in order
    int hmiCompleted = 0;                         // installation-completed messages to the HMI
    std::chrono::milliseconds longestPause{0};    // between two steps, starts or reboots
    EndState state;
};

// One update from the state the unit root is in: the unit starts, wakes up, the
// stick is inserted (or `afterStart` gives each start its medium); with `cut`, the
// process of that start ends right after that step and the unit is started again;
// once the unit is at rest, it is stopped and started once more (the next
// ignition) and the run waits until it is at rest again.
RunResult RunUpdate(const std::optional<CrashPoint>& cut, const RunOptions& options);

// Every durable step of a counting run, process by process, in order.
std::vector<CrashPoint> CrashPoints(const RunResult& counting);

// Runs every `shards`-th point from `shard` on, each from the snapshot, and
// compares its end with the reference run: the same steps up to the cut, as
// often told the HMI of a completion, the same end state. `byDesign` names the
// points whose difference is expected (with its reason). Prints each point.
struct ShardResult {
    int tried = 0;
    int same = 0;
    std::vector<std::string> failures;  // what differed, one text per point
};
ShardResult RunShard(const RunResult& reference, const std::vector<CrashPoint>& points, int shard,
                     int shards, const RunOptions& options, const UnitSnapshot& snapshot,
                     const std::function<bool(const CrashPoint&, std::string*)>& byDesign);
// The counting run's steps, printed.
void PrintPoints(const RunResult& reference, const std::vector<CrashPoint>& points,
                 const RunOptions& options);

// The aspects that must come out the same: boot state, both application
// partitions, the provisioning store, the image store with its caches, the
// version records, the application partition's files, the boot files.
EndState CaptureEndState(const std::vector<std::string>& notCompared = {});

}  // namespace power_cut
