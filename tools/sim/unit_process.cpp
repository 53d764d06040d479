#include "tools/sim/unit_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quarv_sim {

UnitProcess::UnitProcess(EndFn onEnd) : onEnd_(std::move(onEnd)) {}

UnitProcess::~UnitProcess() {
    Kill();
    if (reaper_.joinable()) {
        reaper_.join();
    }
}

bool UnitProcess::Start(const std::vector<std::string>& argv, std::string* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_) {
        *error = "the unit is running already";
        return false;
    }
    if (argv.empty()) {
        *error = "no program";
        return false;
    }
    if (reaper_.joinable()) {
        // The last run has ended (running_ is false), so its reaper is finishing.
        lock.unlock();
        reaper_.join();
        lock.lock();
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        *error = argv[0] + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    running_ = true;
    reaper_ = std::thread([this, pid] { Reap(pid); });
    return true;
}

void UnitProcess::Reap(pid_t pid) {
    // Learn of the end without reaping, so that the pid cannot be reused while
    // a signal may still be sent to it.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    int status = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        running_ = false;
        lastStatus_ = status;
    }
    cv_.notify_all();
    if (onEnd_) {
        onEnd_(pid, status);
    }
}

bool UnitProcess::Running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

pid_t UnitProcess::Pid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pid_;
}

bool UnitProcess::SignalIfRunning(int sig) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) {
        return false;
    }
    return ::kill(pid_, sig) == 0;
}

void UnitProcess::Kill() {
    if (SignalIfRunning(SIGKILL)) {
        WaitEnd(std::chrono::milliseconds(30000));
    }
}

bool UnitProcess::Stop(std::chrono::milliseconds grace) {
    if (!SignalIfRunning(SIGTERM)) {
        return !Running();
    }
    if (WaitEnd(grace)) {
        return true;
    }
    Kill();
    return false;
}

bool UnitProcess::WaitEnd(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return !running_; });
}

std::optional<int> UnitProcess::LastStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastStatus_;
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
