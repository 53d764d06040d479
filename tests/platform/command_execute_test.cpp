/*
 * Runs real programs through Command_Run and Command_Execute and checks what reaches the child and
 * what comes back. Command_Run takes a vector and returns a CommandOutcome; Command_Execute takes
 * a null-terminated pointer array and returns nonzero for success. The tests share the list of
 * awkward arguments, which both calls must hand over byte for byte, and the check that no side
 * effect of a shell turned up in the temporary directory. The rest cover start failures, exit
 * status, signals, capped output, inherited descriptors, signal state and parallel use.
 */
#include "platform/command_execute.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/common/test_files.h"

namespace {

using qel_test::Exists;
using qel_test::ReadFile;
using qel_test::TempDir;
using qel_test::WriteFile;

// Arguments that a shell would split, expand or run.
std::vector<std::string> HostileArguments(const TempDir& dir) {
    // The touch and redirect targets lie in the test's own directory, so a shell that ran one of
    // these would leave a file there for ExpectNothingRan to find. The empty string checks that an
    // empty argument isn't dropped.
    return {
        "name with blanks",
        "a;touch " + (dir / "semicolon"),
        "$(touch " + (dir / "subst") + ")",
        "`touch " + (dir / "backtick") + "`",
        "'single quoted'",
        "\"double quoted\"",
        "*",
        dir.Path() + "/*",
        "?",
        "[ab]",
        "$HOME",
        "a && touch " + (dir / "and"),
        "a | touch " + (dir / "pipe"),
        "> " + (dir / "redirect"),
        "",
        "line\nbreak",
        "tab\there",
        "back\\slash",
        "~",
        "-n",
    };
}

// Builds what printf prints for the same arguments: it repeats its format until the arguments run
// out, so {"a b", ""} gives "[a b]\n[]\n". An argument that was split, dropped or expanded changes
// the number or content of the brackets.
std::string Bracketed(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) {
        s += "[" + a + "]\n";
    }
    return s;
}

// These names must match the files named in HostileArguments; a new command there needs its name
// here, or its effect goes unnoticed.
void ExpectNothingRan(const TempDir& dir) {
    for (const char* name : {"semicolon", "subst", "backtick", "and", "pipe", "redirect"}) {
        EXPECT_FALSE(Exists(dir / name)) << name << " was created by a shell";
    }
}

TEST(CommandRun, ArgumentsReachTheProgramUnchanged) {
    TempDir dir;
    WriteFile(dir / "a", "");  // something for a glob to match
    WriteFile(dir / "b", "");
    const std::vector<std::string> hostile = HostileArguments(dir);
    // The doubled backslash leaves the two characters \n for printf itself to turn into a line
    // end. Escapes inside a %s argument aren't interpreted, so "back\slash" comes out as it went
    // in.
    std::vector<std::string> argv = {"printf", "[%s]\\n"};
    argv.insert(argv.end(), hostile.begin(), hostile.end());
    CommandOutcome run = Command_Run(argv, true);
    ASSERT_TRUE(run.Succeeded()) << run.startError;
    EXPECT_EQ(run.output, Bracketed(hostile));
    ExpectNothingRan(dir);
}

TEST(CommandExecute, ArgumentArrayReachesTheProgramUnchanged) {
    TempDir dir;
    const std::vector<std::string> hostile = HostileArguments(dir);
    std::vector<const char*> argv = {"printf", "[%s]\\n"};
    // The pointers borrow from the strings in hostile, which must stay alive and unchanged until
    // the call returns.
    for (const std::string& a : hostile) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    std::string output;
    // The last two arguments ask for a PATH search and for waiting until the program ends; waiting
    // is needed to collect output.
    ASSERT_NE(Command_Execute("printf", argv.data(), &output, 1, true), 0);
    EXPECT_EQ(output, Bracketed(hostile));
    ExpectNothingRan(dir);

    // A file whose name holds every such character is one argument to the remove tool.
    const std::string odd = dir / "pkg name;$(x)'\"*.tar.gz";
    WriteFile(odd, "x");
    WriteFile(dir / "pkg other.tar.gz", "y");
    const char* rm[] = {"rm", "-rf", odd.c_str(), nullptr};
    // rm -f also succeeds when there is nothing to remove, so the return value alone proves
    // little; the two checks on the files decide.
    ASSERT_NE(Command_Execute("rm", rm, nullptr, 1, true), 0);
    EXPECT_FALSE(Exists(odd));
    EXPECT_TRUE(Exists(dir / "pkg other.tar.gz")) << "the '*' was expanded";
}

TEST(CommandExecute, ResultSense) {
    struct Case {
        std::vector<std::string> argv;
        int expected;
    };
    // In this table only exit status 0 gives 1. Status 3 isn't passed through, and death by a
    // signal or a program that can't be found gives 0 as well.
    const Case cases[] = {
        {{"true"}, 1},
        {{"false"}, 0},
        {{"sh", "-c", "exit 3"}, 0},
        {{"sh", "-c", "kill -KILL $$"}, 0},
        {{"no-such-program-qel-test"}, 0},
        {{"/no/such/dir/program"}, 0},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv;
        for (const std::string& a : c.argv) {
            argv.push_back(a.c_str());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(Command_Execute(argv[0], argv.data(), nullptr, 1, true), c.expected)
            << c.argv[0] << (c.argv.size() > 2 ? " " + c.argv[2] : "");
    }
}

TEST(CommandExecute, MissingProgramSetsErrno) {
    const char* argv[] = {"no-such-program-qel-test", nullptr};
    // Cleared first, so that an ENOENT left by an earlier call can't satisfy the check.
    errno = 0;
    EXPECT_EQ(Command_Execute(argv[0], argv, nullptr, 1, true), 0);
    EXPECT_EQ(errno, ENOENT);

    // Command_Run reports the same failure in its result: started stays false and startError holds
    // the error number.
    CommandOutcome run = Command_Run({"no-such-program-qel-test"}, true);
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.startError, ENOENT);
    EXPECT_FALSE(run.Succeeded());
}

TEST(CommandExecute, BadArgumentsStartNothing) {
    const char* argv[] = {"true", nullptr};
    const char* empty[] = {nullptr};
    std::string out;
    errno = 0;
    EXPECT_EQ(Command_Execute(nullptr, argv, nullptr, 1, true), 0);
    EXPECT_EQ(errno, EINVAL);
    // An array holding just the terminator has no program name in it, and is refused like a null
    // array.
    EXPECT_EQ(Command_Execute("true", empty, nullptr, 1, true), 0);
    EXPECT_EQ(Command_Execute("true", nullptr, nullptr, 1, true), 0);
    EXPECT_EQ(Command_Execute("true", argv, &out, 1, false), 0) << "output needs a wait";
    EXPECT_FALSE(Command_Run({}, false).started);
}

TEST(CommandExecute, SearchPathOnlyWhenAsked) {
    const char* bare[] = {"true", nullptr};
    const char* full[] = {"/bin/true", nullptr};
    // Without the search a bare name isn't looked up in PATH and fails; a full path works with
    // either setting.
    EXPECT_EQ(Command_Execute("true", bare, nullptr, 0, true), 0);
    EXPECT_NE(Command_Execute("/bin/true", full, nullptr, 0, true), 0);
    EXPECT_NE(Command_Execute("/bin/true", full, nullptr, 1, true), 0);
}

TEST(CommandRun, ReportsExitStatusSignalAndOutput) {
    CommandOutcome exit3 = Command_Run({"sh", "-c", "echo partial; exit 3"}, true);
    EXPECT_TRUE(exit3.started);
    EXPECT_TRUE(exit3.exited);
    EXPECT_EQ(exit3.exitStatus, 3);
    EXPECT_EQ(exit3.output, "partial\n") << "output is kept when the program fails";
    EXPECT_FALSE(exit3.Succeeded());

    // A signal death counts as started but not exited, so termSignal is the field to read here,
    // not exitStatus.
    CommandOutcome killed = Command_Run({"sh", "-c", "kill -KILL $$"}, false);
    EXPECT_TRUE(killed.started);
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.termSignal, SIGKILL);
    EXPECT_FALSE(killed.Succeeded());

    CommandOutcome df = Command_Run({"df", "-k", "/"}, true);
    ASSERT_TRUE(df.Succeeded());
    std::istringstream lines(df.output);
    std::string header, row, fs, blocks, used, available;
    ASSERT_TRUE(std::getline(lines, header) && std::getline(lines, row));
    std::istringstream fields(row);
    // The fourth column of df's second line is the free space: "/dev/x 100 40 60 40% /" gives
    // "60".
    fields >> fs >> blocks >> used >> available;
    EXPECT_FALSE(available.empty());
    // An empty string would pass this digit check too, hence the separate check for emptiness
    // before it.
    EXPECT_EQ(available.find_first_not_of("0123456789"), std::string::npos) << row;
}

TEST(CommandRun, LargeOutputIsCappedWithoutBlockingTheProgram) {
    // Asks for 3 MiB (3 * 1048576 bytes), more than is kept. The rest must still be read and
    // thrown away: with a full pipe head would block, and with a closed one it would fail.
    CommandOutcome run = Command_Run({"head", "-c", "3145728", "/dev/zero"}, true);
    EXPECT_TRUE(run.Succeeded());
    EXPECT_EQ(run.output.size(), kMaxCommandOutput);
}

TEST(CommandRun, ChildGetsNullInputAndNoInheritedDescriptors) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    // Opened without close-on-exec, as a careless neighbour might.
    qel::UniqueFd leaky(::open((dir / "f").c_str(), O_RDONLY));
    ASSERT_TRUE(leaky.Valid());
    // dup2 doesn't set close-on-exec on the copy, so 77 would normally pass to a child. The number
    // is high enough not to clash with what ls opens itself.
    qel::UniqueFd high(::dup2(leaky.Get(), 77));
    ASSERT_EQ(high.Get(), 77);
    leaky.Reset();  // its low number would be taken by the listing's own descriptor

    CommandOutcome fds = Command_Run({"ls", "/proc/self/fd"}, true);
    ASSERT_TRUE(fds.Succeeded());
    std::istringstream names(fds.output);
    std::string name;
    std::vector<std::string> seen;
    while (names >> name) {
        seen.push_back(name);
    }
    for (const std::string& n : seen) {
        EXPECT_NE(n, "77") << fds.output;
    }

    CommandOutcome cat = Command_Run({"cat"}, true);  // would hang on a terminal's input
    EXPECT_TRUE(cat.Succeeded());
    EXPECT_EQ(cat.output, "");
}

// Ignored signals and the blocked mask survive exec, so a child keeps the parent's settings unless
// they are reset on the way. One signal is ignored and another blocked to test both.
TEST(CommandRun, ChildGetsDefaultSignalHandling) {
    struct sigaction ignore = {};
    struct sigaction saved = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &saved), 0);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);

    CommandOutcome status =
        Command_Run({"grep", "-E", "^Sig(Ign|Blk):", "/proc/self/status"}, true);

    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGINT, &saved, nullptr);
    // The test's own signal state is restored before this check, because a failing ASSERT returns
    // at once and would leave later tests with SIGINT ignored.
    ASSERT_TRUE(status.Succeeded());
    std::istringstream lines(status.output);
    std::string blkName, ign;
    // Both start at 1, so if grep printed nothing the extractions leave them as they are and the
    // checks below fail.
    unsigned long long blk = 1, ignored = 1;
    // The kernel lists SigBlk before SigIgn, in hex, with signal n at bit n-1. A SIGTERM (15)
    // still blocked would read 4000 and a SIGINT (2) still ignored would read 2. The mask
    // 0x7fffffff keeps signals 1 to 31.
    lines >> blkName >> std::hex >> blk >> ign >> ignored;
    EXPECT_EQ(blk, 0u) << status.output;
    // The C library keeps its two internal real-time signals (32, 33) to itself; every
    // standard signal must be back at its default.
    EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << status.output;
}

TEST(CommandExecute, WithoutWaitReturnsOnceStarted) {
    TempDir dir;
    const std::string marker = dir / "done";
    const std::string script = "sleep 0.2; echo ok > '" + marker + "'";
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    ASSERT_NE(Command_Execute("sh", argv, nullptr, 1, false), 0);
    bool seen = false;
    for (int i = 0; i < 1000 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The shell creates the file before echo writes to it, so existence alone could be seen
        // too early. The loop gives up after about ten seconds (1000 * 10 ms).
        seen = Exists(marker) && ReadFile(marker) == "ok\n";
    }
    EXPECT_TRUE(seen);
    const char* missing[] = {"no-such-program-qel-test", nullptr};
    // A program that can't be started is reported even without waiting for its end.
    EXPECT_EQ(Command_Execute(missing[0], missing, nullptr, 1, false), 0);
}

TEST(CommandRun, ConcurrentRunsKeepTheirOwnArgumentsAndOutput) {
    constexpr int kThreads = 8;
    constexpr int kRuns = 15;
    // Each thread writes just its own element and the vector isn't resized, so no lock is needed;
    // the counts are read after the joins.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int r = 0; r < kRuns; ++r) {
                // The text differs for each run, so output or arguments mixed up between threads
                // show as a mismatch.
                const std::string word =
                    "thread " + std::to_string(t) + " run " + std::to_string(r);
                CommandOutcome run = Command_Run({"printf", "%s", word}, true);
                if (!run.Succeeded() || run.output != word) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

}  // namespace
