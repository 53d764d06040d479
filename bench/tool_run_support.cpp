/*
 * Starts a child process with its standard output sent to a file, waits for it and reports wall
 * time, peak memory and success. RunTool goes through MeasureTool and keeps just the success flag.
 * The early returns hand back a ToolRun whose ok is still false, so a tool that could not be
 * started looks like one that failed.
 */
#include "bench/tool_run_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

extern char** environ;

namespace bench {

ToolRun MeasureTool(const std::vector<std::string>& argv, const std::string& output) {
    ToolRun run;
    if (argv.empty()) {
        return run;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "%s: cannot be started\n", argv[0].c_str());
        return run;
    }
    int status = 0;
    struct rusage usage = {};
    // wait4 fills in the usage of this one child, not of all children so far; a wait interrupted
    // by a signal is begun again.
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            return run;
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // ru_maxrss is in KiB on Linux: 204800 becomes 200 MiB.
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    }
    return run;
}

bool RunTool(const std::vector<std::string>& argv, const std::string& output) {
    return MeasureTool(argv, output).ok;
}

}  // namespace bench
