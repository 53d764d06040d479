/*
 * Runs command-line tools and waits for each to end, either through the shell or from an argument
 * array without one, and turns the outcome into 0 or -2. Both runners keep errno right after the
 * call, then flush the file systems and only afterwards log, so the logged cause belongs to the
 * command and not to the flush. The query functions go other ways: the date is read from a pipe,
 * and free space comes from the captured output of df, which the parser in ovra_df_output turns
 * into a figure.
 */
#include "frame/util/ovra_command.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "frame/util/ovra_df_output.h"
#include "frame/util/ovra_fs_flush.h"
#include "frame/util/ovra_os_support.h"
#include "platform/command_execute.h"
#include "platform/durable_step.h"
#include "platform/kxlog.h"

namespace {

// Serves the log texts alone. An argument that holds a blank looks like two here, so the result
// must not be run as a command.
std::string Joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) {
        if (!text.empty()) {
            text += ' ';
        }
        text += a;
    }
    return text;
}

// A stream from popen has to be closed with pclose, which also waits for the child; fclose would
// leave the child unreaped.
struct PipeCloser {
    void operator()(FILE* f) const { ::pclose(f); }
};

}  // namespace

int OVRA_ExecuteShellCommand(const char* command) {
    KXLOG_ENTER();
    if (command == nullptr) {
        KXLOG_ERR("Command(%s) status (%d) exec error (%s)", "(null)", -1,
                  ovra_util::ErrorText(EINVAL).c_str());
        KXLOG_EXIT();
        return -2;
    }
    int status = std::system(command);
    // Saved before anything else runs, because the calls below may change errno. It is used only
    // when system itself gave -1.
    const int error = errno;
    qel::DurableStep("command", command);
    OVRA_FlushFileSystems();
    KXLOG_INFO("Command(%s) Executing", command);
    int result = -2;
    if (status == -1) {
        KXLOG_ERR("Command(%s) status (%d) exec error (%s)", command, -1,
                  ovra_util::ErrorText(error).c_str());
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        // Only exit status 0 counts as success. A command the shell cannot find ends with 127 and
        // so takes the failure branch.
        KXLOG_INFO("Command(%s) Execution Success", command);
        result = 0;
    } else {
        // A shell ended by a signal has no exit status; report it as a shell would.
        const int exitStatus = WIFEXITED(status)
                                   ? WEXITSTATUS(status)
                                   : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        // For example, a shell killed by signal 9 is logged as 128 + 9 = 137. The caller still
        // gets just -2.
        KXLOG_ERR("Command(%s) failed =%d", command, exitStatus);
    }
    KXLOG_EXIT();
    return result;
}

int OVRA_ExecuteQNXCommand(const std::vector<std::string>& argv) {
    KXLOG_ENTER();
    // Each call builds its own argument array: the runner is used by many threads at once.
    std::vector<const char*> args;
    // Holds pointers into the strings of argv, which must stay unchanged until the command has
    // ended. The extra place is for the closing null.
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        args.push_back(a.c_str());
    }
    args.push_back(nullptr);
    int ok = 0;
    // Stands as the cause when argv is empty, where nothing is run and args[0] would be null.
    int error = EINVAL;
    if (!argv.empty()) {
        ok = Command_Execute(args[0], args.data(), nullptr, 1, true);
        error = errno;
    }
    OVRA_FlushFileSystems();
    const std::string joined = Joined(argv);
    KXLOG_INFO("Command(%s) Executing using spawnvp", joined.c_str());
    int result = -2;
    // Command_Execute reports the opposite way to this function: 0 is its failure, anything else
    // its success.
    if (ok == 0) {
        KXLOG_ERR("Command(%s) status (%d) exec error (%s)", joined.c_str(), -1,
                  ovra_util::ErrorText(error).c_str());
    } else {
        KXLOG_INFO("Command(%s) Execution Success using spawnvp!", joined.c_str());
        result = 0;
    }
    KXLOG_EXIT();
    return result;
}

int OVRA_ExecuteShellCommand(const std::vector<std::string>& argv) {
    return OVRA_ExecuteQNXCommand(argv);
}

bool OVRA_ReadDateCommand(const char* format, std::string* out) {
    out->clear();
    // The format is one of the system's own: it never holds outside text.
    const std::string command = std::string("date ") + format;
    // "e": the pipe's descriptor is not handed on to programs other threads start.
    std::unique_ptr<FILE, PipeCloser> pipe(::popen(command.c_str(), "re"));
    if (!pipe) {
        return false;
    }
    char buf[128];
    // Joins the pieces fgets delivers, at most 127 characters each, and keeps line ends. True is
    // returned even if nothing was read.
    while (std::fgets(buf, sizeof(buf), pipe.get()) != nullptr) {
        *out += buf;
    }
    return true;
}

std::string OVRA_GetSystemDate() {
    KXLOG_ENTER();
    std::string date;
    if (!OVRA_ReadDateCommand("+%F", &date)) {
        KXLOG_ERR("Error in opening pipe");
        KXLOG_EXIT();
        return date;
    }
    KXLOG_INFO("System Date %s", date.c_str());
    KXLOG_EXIT();
    return date;
}

uint64_t OVRA_CheckFreeSpace(const char* path) {
    KXLOG_ENTER();
    if (path == nullptr) {
        KXLOG_ERR("Error in Opening Pipe");
        KXLOG_EXIT();
        return 0;
    }
    // -P keeps each file system on one line; "--" keeps a path a path.
    const CommandOutcome outcome = Command_Run({"df", "-k", "-P", "--", path}, true);
    if (!outcome.started) {
        KXLOG_ERR("Error in Opening Pipe");
        KXLOG_EXIT();
        return 0;
    }
    // Only a failed start is caught above; output without a usable figure gives 0 here as well.
    const uint64_t kib = OVRA_ParseDfAvailableKiB(outcome.output);
    // Tested before multiplying, so that a huge figure stays at the largest value instead of
    // wrapping to a small one. Normally 2000 blocks give 2048000 bytes.
    const uint64_t bytes = kib > std::numeric_limits<uint64_t>::max() / 1024
                               ? std::numeric_limits<uint64_t>::max()
                               : kib * 1024;
    KXLOG_INFO("Free space in %s is %llu", path, static_cast<unsigned long long>(bytes));
    KXLOG_EXIT();
    return bytes;
}
