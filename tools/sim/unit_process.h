// The unit's process as the simulator runs it: started from an argument
// vector, ended by a signal, its end noticed at once by a reaper thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarv_sim {

class UnitProcess {
  public:
    // Called on the reaper thread with the wait status when a run ends.
    using EndFn = std::function<void(pid_t pid, int waitStatus)>;

    explicit UnitProcess(EndFn onEnd = nullptr);
    ~UnitProcess();  // kills a running process
    UnitProcess(const UnitProcess&) = delete;
    UnitProcess& operator=(const UnitProcess&) = delete;

    // Starts argv[0] (a path) with argv and the simulator's environment, in
    // which each "NAME=value" of `extraEnv` replaces or adds a variable;
    // standard output and error go to `output` (appended) unless it is empty.
    // False when a run is still going or the program cannot be started.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               const std::string& output, std::string* error);
    bool Running() const;
    pid_t Pid() const;  // of the current or last run, 0 before the first
    // SIGKILL, then waits for the end.
    void Kill();
    // SIGTERM and up to `grace` for the end, then SIGKILL. True when the
    // process ended within the grace time.
    bool Stop(std::chrono::milliseconds grace);
    // Waits up to `timeout` for the end of the current run.
    bool WaitEnd(std::chrono::milliseconds timeout);
    // Wait status of the last ended run.
    std::optional<int> LastStatus() const;
    // Peak resident memory (VmHWM) of the running process in KiB so far; none
    // when no run is going. Read it before the end: an ended process has none,
    // and the wait's ru_maxrss would also count the simulator's own memory,
    // which a spawned child shares until it executes its program.
    std::optional<long> PeakResidentKb() const;
    // Resident memory of the running unit in KiB now (exact, where the peak above
    // may lag behind the counters of a machine with many processors).
    std::optional<long> ResidentKb() const;

  private:
    std::optional<long> StatusKb(const char* field) const;
    void Reap(pid_t pid, uint64_t run);
    // The run signalled, 0 when none runs.
    uint64_t SignalIfRunning(int sig);
    bool WaitRunEnd(uint64_t run, std::chrono::milliseconds timeout);

    EndFn onEnd_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    pid_t pid_ = 0;
    uint64_t run_ = 0;       // runs started so far
    uint64_t endedRun_ = 0;  // the last run whose end has been told
    bool running_ = false;   // until the end has been told (onEnd_ returned)
    bool reaped_ = false;    // the pid is gone: no signal may be sent any more
    std::optional<int> lastStatus_;
    std::thread reaper_;
};

// "exit 0", "signal 9": a wait status in words.
std::string DescribeWaitStatus(int status);

}  // namespace quarv_sim
