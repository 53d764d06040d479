/*
 * Starts programs with posix_spawn and turns their end into a CommandOutcome. Both public
 * functions go through Run, which prepares the child's descriptors and signals, spawns it, drains
 * its output if captured, and then reaps it. A run that is not waited for is reaped by a detached
 * thread instead. Start failures travel in startError, and Command_Execute hands them on through
 * errno.
 */
#include "platform/command_execute.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/durable_step.h"
#include "platform/kxlog.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace {

// RAII for the two spawn descriptions.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // Set only after the matching init succeeds, so the destructor never destroys an uninitialised
    // object when PrepareSpawn returns early.
    bool haveActions = false;
    bool haveAttr = false;
    ~SpawnSetup() {
        if (haveActions) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (haveAttr) {
            posix_spawnattr_destroy(&attr);
        }
    }
};

int PrepareSpawn(SpawnSetup& s, int inputFd, int outputFd) {
    int rc = posix_spawn_file_actions_init(&s.actions);
    if (rc != 0) {
        return rc;
    }
    s.haveActions = true;
    rc = posix_spawnattr_init(&s.attr);
    if (rc != 0) {
        return rc;
    }
    s.haveAttr = true;

    // File actions run in the child in the order added: the dup2 calls must precede the closefrom,
    // which closes the original pipe descriptor.
    rc = inputFd >= 0
             ? posix_spawn_file_actions_adddup2(&s.actions, inputFd, STDIN_FILENO)
             : posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0 && outputFd >= 0) {
        rc = posix_spawn_file_actions_adddup2(&s.actions, outputFd, STDOUT_FILENO);
    }
    // Descriptors that other threads opened without close-on-exec must not leak.
    if (rc == 0) {
        rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1);
    }
    if (rc != 0) {
        return rc;
    }

    // Ignored signals and a blocked mask would otherwise carry into the program.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    // The disposition of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    rc = posix_spawnattr_setsigdefault(&s.attr, &all);
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(&s.attr, &none);
    }
    if (rc == 0) {
        // The signal set and mask take effect only when these flags are set.
        rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    return rc;
}

void ReadAll(int fd, std::string& out) {
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        // out starts empty and never exceeds the limit, so this cannot wrap. With 1040000 bytes
        // held, room is 8576 and a full 16384-byte read is cut to that; once room is 0, reading
        // goes on but appends nothing.
        size_t room = kMaxCommandOutput - out.size();
        out.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
}

void WaitFor(pid_t pid, CommandOutcome& outcome) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // The outcome keeps its defaults here, so a run whose end is unknown does not count as
    // succeeded.
    if (r != pid) {
        KXLOG_ERR("waitpid(%d) failed: errno %d", static_cast<int>(pid), errno);
        return;
    }
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.termSignal = WTERMSIG(status);
    }
}

// Joins without quoting, so "a b" and "a", "b" look alike; the text serves only as the label given
// to DurableStep and is never executed.
std::string CommandLine(const char* const argv[]) {
    std::string line;
    for (size_t i = 0; argv[i] != nullptr; ++i) {
        if (i > 0) {
            line += ' ';
        }
        line += argv[i];
    }
    return line;
}

CommandOutcome Run(const char* name, const char* const argv[], bool capture, bool searchPath,
                   bool wait) {
    CommandOutcome outcome;
    // Capture without waiting is refused, as only the waiting path reads the pipe.
    if (name == nullptr || *name == '\0' || argv == nullptr || argv[0] == nullptr ||
        (capture && !wait)) {
        outcome.startError = EINVAL;
        return outcome;
    }

    qel::UniqueFd readEnd;
    qel::UniqueFd writeEnd;
    if (capture) {
        int fds[2];
        // Close-on-exec keeps programs started by other threads from inheriting the write end,
        // which would hold back end of file.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            outcome.startError = errno;
            return outcome;
        }
        readEnd.Reset(fds[0]);
        writeEnd.Reset(fds[1]);
    }

    SpawnSetup setup;
    int rc = PrepareSpawn(setup, -1, writeEnd.Get());
    pid_t pid = -1;
    if (rc == 0) {
        // The argument strings are only read; the interface's char* const* is historical.
        char* const* args = const_cast<char* const*>(argv);
        rc = searchPath ? posix_spawnp(&pid, name, &setup.actions, &setup.attr, args, environ)
                        : posix_spawn(&pid, name, &setup.actions, &setup.attr, args, environ);
    }
    writeEnd.Reset();  // the child holds its own copy; EOF comes when it ends
    // posix_spawn returns its error number rather than setting errno.
    if (rc != 0) {
        outcome.startError = rc;
        return outcome;
    }
    outcome.started = true;

    if (!wait) {
        try {
            std::thread([pid] {
                CommandOutcome ignored;
                WaitFor(pid, ignored);
            }).detach();
        } catch (const std::system_error&) {
            CommandOutcome ignored;  // no thread to spare: reap it here rather than leak it
            WaitFor(pid, ignored);
        }
        return outcome;
    }
    // Output is drained before waiting: a child blocked on a full pipe would never exit, and
    // waitpid would never return.
    if (capture) {
        ReadAll(readEnd.Get(), outcome.output);
    }
    WaitFor(pid, outcome);
    // Whatever the program changed is there now, whether it succeeded or not.
    qel::DurableStep("command", CommandLine(argv));
    return outcome;
}

}  // namespace

CommandOutcome Command_Run(const std::vector<std::string>& argv, bool captureOutput) {
    // The pointers refer to the caller's strings, which outlive the call because Run waits here.
    // An empty vector gives a null name, which Run rejects with EINVAL.
    std::vector<const char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        args.push_back(a.c_str());
    }
    args.push_back(nullptr);
    return Run(argv.empty() ? nullptr : args[0], args.data(), captureOutput, true, true);
}

int Command_Execute(const char* name, const char* const argv[], std::string* output, int searchPath,
                    bool wait) {
    CommandOutcome outcome = Run(name, argv, output != nullptr, searchPath != 0, wait);
    if (output != nullptr) {
        *output = std::move(outcome.output);
    }
    if (!outcome.started) {
        errno = outcome.startError;
        return 0;
    }
    if (!wait) {
        return 1;
    }
    // Cleared so that a zero result tells the cases apart: a program that ran and exited with 3
    // returns 0 with errno 0, one that never started leaves its error there.
    errno = 0;
    return outcome.Succeeded() ? 1 : 0;
}
