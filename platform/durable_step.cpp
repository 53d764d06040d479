#include "platform/durable_step.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/settings.h"
#include "platform/unique_fd.h"

namespace qel {
namespace {

std::mutex g_mutex;
std::atomic<uint64_t> g_count{0};

std::string LogLine(uint64_t n, const char* what, const std::string& detail) {
    std::string line = std::to_string(n) + " " + (what != nullptr ? what : "?");
    if (!detail.empty()) {
        line += " " + detail;
    }
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line + "\n";
}

void Append(const std::string& line) {
    static UniqueFd fd(
        ::open(StepLogFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        return;
    }
    // One write per line: a process killed after it leaves whole lines only.
    ssize_t n;
    do {
        n = ::write(fd.Get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

}  // namespace

void DurableStep(const char* what, const std::string& detail) {
    const bool logged = !StepLogFile().empty();
    const unsigned long long crashAt = CrashAtStep();
    if (!logged && crashAt == 0) {
        ++g_count;
        return;
    }
    // Held through the kill: no other thread completes a step after the k-th.
    std::lock_guard<std::mutex> lock(g_mutex);
    const uint64_t n = ++g_count;
    if (logged) {
        Append(LogLine(n, what, detail));
    }
    if (n == crashAt) {
        ::kill(::getpid(), SIGKILL);
        std::_Exit(128 + SIGKILL);  // not reached: a signal sent to oneself arrives at once
    }
}

uint64_t DurableStepCount() {
    return g_count.load();
}

}  // namespace qel
