/*
 * Runs one child process at a time and follows it from spawn to end. Start spawns it and gives its
 * pid to a reaper thread, which waits for the exit, collects the status, calls the end callback
 * and only then marks the run as ended and wakes the waiters. One mutex guards the pid, the flags
 * and the run numbers; signals and /proc reads happen under it so that the pid cannot be reaped
 * meanwhile. Runs are numbered from 1, which lets a waiter wait for one particular run.
 */
#include "tools/sim/unit_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace quarv_sim {

UnitProcess::UnitProcess(EndFn onEnd) : onEnd_(std::move(onEnd)) {}

UnitProcess::~UnitProcess() {
    Kill();
    // The reaper uses the mutex, the condition variable and the callback, so it must be finished
    // before the members go; destroying a joinable thread would also terminate the program.
    if (reaper_.joinable()) {
        reaper_.join();
    }
}

namespace {

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        bool replaced = false;
        for (const auto& x : extra) {
            // The "=" is part of the comparison: "PATH=/x" replaces PATH, while "PATHS=/x" leaves
            // it alone.
            replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!replaced) {
            env.push_back(var);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The result points into `strings`, which must outlive it unchanged. The closing null pointer is
// how the spawn call finds the end of the list.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const auto& s : strings) {
        out.push_back(const_cast<char*>(s.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// Standard output and error of the child to `output`.
class OutputActions {
  public:
    explicit OutputActions(const std::string& output) {
        ::posix_spawn_file_actions_init(&actions_);
        if (!output.empty()) {
            // The actions run in the child in this order: descriptor 1 is opened first, then
            // copied to 2, so both streams append to the same open file.
            ok_ = ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, output.c_str(),
                                                     O_WRONLY | O_CREAT | O_APPEND, 0644) == 0 &&
                  ::posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO) == 0;
        }
    }
    ~OutputActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    OutputActions(const OutputActions&) = delete;
    OutputActions& operator=(const OutputActions&) = delete;
    bool Ok() const { return ok_; }
    const posix_spawn_file_actions_t* Get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = true;
};

}  // namespace

bool UnitProcess::Start(const std::vector<std::string>& argv,
                        const std::vector<std::string>& extraEnv, const std::string& output,
                        std::string* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Still true while the end callback runs, so a Start from inside that callback is refused and
    // never reaches the join below, where the reaper would wait for itself.
    if (running_) {
        *error = "the unit is running already";
        return false;
    }
    if (argv.empty()) {
        *error = "no program";
        return false;
    }
    if (reaper_.joinable()) {
        // The last run's end has been told (running_ is false): its reaper is done.
        lock.unlock();
        // Needed before reaper_ is assigned again, because assigning to a joinable thread
        // terminates the program.
        reaper_.join();
        lock.lock();
    }
    std::vector<char*> args = Pointers(argv);
    // Kept in a named variable because `env` points into these strings until the spawn is done.
    const std::vector<std::string> envStrings = Environment(extraEnv);
    std::vector<char*> env = Pointers(envStrings);
    const OutputActions actions(output);
    if (!actions.Ok()) {
        *error = "the unit's output cannot be redirected";
        return false;
    }
    pid_t pid = 0;
    // The call returns the error number itself, hence strerror(rc) rather than errno. argv[0] is
    // taken as a path, without a search through PATH.
    const int rc =
        ::posix_spawn(&pid, argv[0].c_str(), actions.Get(), nullptr, args.data(), env.data());
    if (rc != 0) {
        *error = argv[0] + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    running_ = true;
    reaped_ = false;
    const uint64_t run = ++run_;
    // The mutex is still held here, so even a child that ends at once cannot be recorded as reaped
    // before the fields above are set.
    reaper_ = std::thread([this, pid, run] { Reap(pid, run); });
    return true;
}

void UnitProcess::Reap(pid_t pid, uint64_t run) {
    // Learn of the end without reaping, so that the pid cannot be reused while
    // a signal may still be sent to it.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    int status = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The child has already ended, so this does not hold the mutex for long. Reaping and
        // setting reaped_ under one lock means that SignalIfRunning sees either a pid still
        // reserved or the flag.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        lastStatus_ = status;
    }
    // Told before the run counts as ended, so that whoever sees the unit
    // stopped also finds its end recorded.
    if (onEnd_) {
        // Called without the mutex, so the callback may use Running, Pid or LastStatus; it finds
        // the new status while Running still says true.
        onEnd_(pid, status);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        endedRun_ = run;
    }
    cv_.notify_all();
}

bool UnitProcess::Running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

pid_t UnitProcess::Pid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pid_;
}

uint64_t UnitProcess::SignalIfRunning(int sig) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || reaped_) {
        return 0;
    }
    // The run number tells the caller which end to wait for; 0 also stands for a signal that could
    // not be sent.
    return ::kill(pid_, sig) == 0 ? run_ : 0;
}

bool UnitProcess::WaitRunEnd(uint64_t run, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // endedRun_ only grows, so a wait for run 3 also succeeds when run 4 has ended by the time it
    // looks.
    return cv_.wait_for(lock, timeout, [this, run] { return endedRun_ >= run; });
}

void UnitProcess::Kill() {
    // On the reaper thread a wait could only time out, since that same thread has to mark the run
    // as ended.
    if (std::this_thread::get_id() == reaper_.get_id()) {
        return;  // told of the end from within it: nothing runs any more
    }
    const uint64_t run = SignalIfRunning(SIGKILL);
    if (run != 0) {
        WaitRunEnd(run, std::chrono::milliseconds(30000));
    } else {
        WaitEnd(std::chrono::milliseconds(30000));  // a run already dying
    }
}

bool UnitProcess::Stop(std::chrono::milliseconds grace) {
    const uint64_t run = SignalIfRunning(SIGTERM);
    if (run == 0) {
        // Either nothing runs, which is true at once, or the process is reaped and its callback is
        // still at work, which gets the grace time to finish.
        return WaitEnd(grace);
    }
    if (WaitRunEnd(run, grace)) {
        return true;
    }
    Kill();
    return false;
}

bool UnitProcess::WaitEnd(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) {
        return true;
    }
    // Copied under the lock, so that a Start during the wait does not stretch it to the newer run.
    const uint64_t run = run_;
    return cv_.wait_for(lock, timeout, [this, run] { return endedRun_ >= run; });
}

std::optional<int> UnitProcess::LastStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastStatus_;
}

std::optional<long> UnitProcess::PeakResidentKb() const {
    return StatusKb("VmHWM:");
}

std::optional<long> UnitProcess::ResidentKb() const {
    return StatusKb("VmRSS:");
}

std::optional<long> UnitProcess::StatusKb(const char* field) const {
    // Held while reading, so that the reaper cannot free the pid for reuse meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || reaped_) {
        return std::nullopt;
    }
    const size_t length = std::strlen(field);
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, length, field) == 0) {
            // strtol skips the blanks and stops at the unit: "VmRSS:   1234 kB" gives 1234.
            return std::strtol(line.c_str() + length, nullptr, 10);
        }
    }
    return std::nullopt;  // ending already: its memory is gone
}

std::string DescribeWaitStatus(int status) {
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

}  // namespace quarv_sim
