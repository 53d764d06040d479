// Starts a program from an argument vector, never through a shell.
//
// Each argument reaches the program exactly as given: blanks, quotes, ';', '$(...)' and
// wildcards are plain characters. The child gets the caller's environment, /dev/null as
// standard input, the caller's standard error, default signal handling, and no descriptor
// of the caller other than standard input, output and error.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// What became of one run.
struct CommandOutcome {
    bool started = false;  // the program was found and began to run
    int startError = 0;    // errno when it did not start
    bool exited = false;   // it ended through exit (not through a signal)
    int exitStatus = -1;   // its exit status when exited
    int termSignal = 0;    // the signal that ended it otherwise
    std::string output;    // its standard output, when captured (at most kMaxCommandOutput)

    // Started and exited with status 0.
    bool Succeeded() const { return started && exited && exitStatus == 0; }
};

// Captured output beyond this many bytes is read and dropped, so the program never blocks.
constexpr size_t kMaxCommandOutput = 1024 * 1024;

// Runs argv[0] (found on the command search path) with argv and waits for its end;
// its standard output is captured when captureOutput is set, otherwise it is the caller's.
CommandOutcome Command_Run(const std::vector<std::string>& argv, bool captureOutput);

// Runs the program `name` with the NULL-terminated argument array argv (argv[0] included).
//   output      non-null: receives the program's standard output (needs wait)
//   searchPath  1: a name without '/' is looked up on the command search path;
//               0: name is a path
//   wait        true: waits for the end; false: returns once the program runs (it is
//               reaped in the background)
// Non-zero when the program started and, if waited for, exited with status 0; zero
// otherwise, with errno set to the reason when it could not be started.
int Command_Execute(const char* name, const char* const argv[], std::string* output, int searchPath,
                    bool wait);

