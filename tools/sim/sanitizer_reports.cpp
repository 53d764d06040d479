/*
 * Routes the sanitizer output of a child process into files and brings it back as text. The child
 * gets the settings built here in its environment, its runtimes write under the prefix, and a
 * later take with the same prefix collects and deletes the files. The wait status is judged
 * separately, since a process can end badly and leave no file. The report handler is process-wide
 * state behind one mutex.
 */
#include "tools/sim/sanitizer_reports.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace quarv_sim {

namespace {

// The options variables of the runtimes this project builds with.
const char* const kOptionVariables[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                                        "TSAN_OPTIONS"};
// Exit statuses of the runtimes' own ends: LeakSanitizer's and ThreadSanitizer's.
constexpr int kLeakExit = 23;
constexpr int kThreadExit = 66;

std::mutex g_handlerMutex;
SanitizerReportFn g_handler;

}  // namespace

std::vector<std::string> SanitizerLogEnvironment(const std::string& logPrefix) {
    std::vector<std::string> env;
    for (const char* name : kOptionVariables) {
        const char* value = std::getenv(name);
        std::string options = value != nullptr ? value : "";
        if (!options.empty()) {
            // Options are joined with a colon and log_path goes last, where it overrides an
            // inherited one: detect_leaks=1 becomes detect_leaks=1:log_path= and the prefix.
            options += ":";
        }
        env.push_back(std::string(name) + "=" + options + "log_path=" + logPrefix);
    }
    return env;
}

std::string TakeSanitizerReports(const std::string& logPrefix) {
    namespace fs = std::filesystem;
    const fs::path prefix(logPrefix);
    std::error_code ec;
    std::string reports;
    // With the error code, a folder that does not exist is an empty walk and the result an empty
    // string.
    for (const auto& entry : fs::directory_iterator(prefix.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.filename().string().size(), prefix.filename().string()) != 0) {
            continue;
        }
        std::ifstream in(entry.path());
        std::ostringstream text;
        text << in.rdbuf();
        reports += "-- " + entry.path().string() + "\n" + text.str();
        fs::remove(entry.path(), ec);
    }
    return reports;
}

bool IsSanitizerOrCrashEnd(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        const int sig = WTERMSIG(waitStatus);
        return sig != SIGKILL && sig != SIGTERM;
    }
    return WIFEXITED(waitStatus) &&
           (WEXITSTATUS(waitStatus) == kLeakExit || WEXITSTATUS(waitStatus) == kThreadExit);
}

void SetSanitizerReportHandler(SanitizerReportFn handler) {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    g_handler = std::move(handler);
}

// Calls the handler with the mutex held, so a handler must not set another one or tell a report
// itself: the mutex is not recursive.
void TellSanitizerReport(const std::string& report) {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    if (g_handler) {
        g_handler(report);
    } else {
        std::fprintf(stderr, "%s\n", report.c_str());
    }
}

}  // namespace quarv_sim
