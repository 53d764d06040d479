/*
 * Checks the wrappers that run external commands and the two values read from tools: the system
 * date and the free space. A command given as one string goes through a shell, which expands
 * wildcards, while a vector of arguments is run directly with each argument kept whole. Both forms
 * return 0 or -2, so the finer cause of a failure is checked in the captured log. The parser for
 * df output is tested apart from the tool, on fixed texts.
 */
#include "frame/util/ovra_command.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "frame/util/ovra_df_output.h"
#include "platform/command_execute.h"
#include "platform/kxlog.h"
#include "tests/common/test_files.h"

using qel_test::Exists;
using qel_test::ReadFile;
using qel_test::TempDir;
using qel_test::WriteFile;

namespace {

class Commands : public ::testing::Test {
  protected:
    TempDir dir;
    qel::LogCapture log;
};

TEST_F(Commands, ShellCommandResults) {
    EXPECT_EQ(0, OVRA_ExecuteShellCommand("true"));
    EXPECT_TRUE(log.Contains("Command(true) Executing"));
    EXPECT_TRUE(log.Contains("Command(true) Execution Success"));

    // The exit status is folded into -2 for the caller; the number itself appears only in the log.
    EXPECT_EQ(-2, OVRA_ExecuteShellCommand("exit 1"));
    EXPECT_TRUE(log.Contains("Command(exit 1) failed =1"));
    EXPECT_EQ(-2, OVRA_ExecuteShellCommand("no-such-command-quarv"));
    // 127 is the shell's own status for a command it cannot find.
    EXPECT_TRUE(log.Contains("Command(no-such-command-quarv) failed =127"));
    // A shell ended by a signal has no exit status of 0 to show.
    EXPECT_EQ(-2, OVRA_ExecuteShellCommand("kill -9 $$"));
    // The shell convention of 128 plus the signal number: 128 + 9 = 137.
    EXPECT_TRUE(log.Contains("Command(kill -9 $$) failed =137"));
    EXPECT_EQ(-2, OVRA_ExecuteShellCommand(nullptr));
}

TEST_F(Commands, ShellCommandExpandsWildcards) {
    WriteFile(dir / "a.tar.gz", "1");
    WriteFile(dir / "B.TAR.GZ", "2");
    WriteFile(dir / "keep.lst", "3");
    const std::string d = dir.Path() + "/";
    // The patterns are left unquoted so that the shell expands them. Once nothing matches, the
    // shell passes them on literally and rm -f ignores the missing names, which is why the second
    // run still succeeds.
    const std::string command = "rm -f " + d + "*.tar.gz " + d + "*.TAR.GZ";
    EXPECT_EQ(0, OVRA_ExecuteShellCommand(command.c_str()));
    EXPECT_FALSE(Exists(dir / "a.tar.gz"));
    EXPECT_FALSE(Exists(dir / "B.TAR.GZ"));
    EXPECT_TRUE(Exists(dir / "keep.lst"));
    // Nothing left to match: still success.
    EXPECT_EQ(0, OVRA_ExecuteShellCommand(command.c_str()));
}

// Run through a shell, the first name would split into two files and the other two would execute
// "touch". The checks for "a", "pwned" and "pwned2" look for exactly those traces, the bare names
// being relative to the working directory.
TEST_F(Commands, ArgumentVectorKeepsEachArgumentWhole) {
    const std::string blank = dir / "a b";
    const std::string hostile = dir / "x;touch pwned;";
    const std::string dollar = dir / "$(touch pwned2)*";
    EXPECT_EQ(0, OVRA_ExecuteQNXCommand({"touch", blank, hostile, dollar}));
    EXPECT_TRUE(Exists(blank));
    EXPECT_TRUE(Exists(hostile));
    EXPECT_TRUE(Exists(dollar));
    EXPECT_FALSE(Exists(dir / "a"));
    EXPECT_FALSE(Exists(dir / "pwned"));
    EXPECT_FALSE(Exists("pwned"));
    EXPECT_FALSE(Exists("pwned2"));
    EXPECT_TRUE(log.Contains("Command(touch " + blank + " " + hostile + " " + dollar +
                             ") Executing using spawnvp"));
    EXPECT_TRUE(log.Contains("Execution Success using spawnvp!"));

    // The caller's form with a program and its arguments runs the same way.
    EXPECT_EQ(0, OVRA_ExecuteShellCommand(std::vector<std::string>{"cp", blank, dir / "c d"}));
    EXPECT_TRUE(Exists(dir / "c d"));
}

TEST_F(Commands, ArgumentVectorFailures) {
    EXPECT_EQ(-2, OVRA_ExecuteQNXCommand({"false"}));
    EXPECT_TRUE(log.Contains("Command(false) status (-1) exec error"));
    EXPECT_EQ(-2, OVRA_ExecuteQNXCommand({"no-such-program-quarv", "x"}));
    EXPECT_TRUE(log.Contains(
        "Command(no-such-program-quarv x) status (-1) exec error (No such file or directory)"));
    EXPECT_EQ(-2, OVRA_ExecuteQNXCommand({"sh", "-c", "exit 3"}));
    // An empty vector names no program and is refused with -2.
    EXPECT_EQ(-2, OVRA_ExecuteQNXCommand({}));
    // The vector type is spelled out because a braced single literal would select the const char*
    // overload and go to the shell.
    EXPECT_EQ(-2, OVRA_ExecuteShellCommand(std::vector<std::string>{"false"}));
}

TEST_F(Commands, SystemDateIsTheDateToolsAnswer) {
    // The date is taken before and after the call, so a run across midnight still matches one of
    // the two.
    const std::string before = Command_Run({"date", "+%F"}, true).output;
    const std::string date = OVRA_GetSystemDate();
    const std::string after = Command_Run({"date", "+%F"}, true).output;
    // Ten characters of date plus the line end, which the function leaves in place.
    EXPECT_EQ(11u, date.size());
    EXPECT_TRUE(std::regex_match(date, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}\n"))) << date;
    EXPECT_TRUE(date == before || date == after) << date;
    EXPECT_TRUE(log.Contains("System Date " + date));
}

// Gives bytes. f_bavail counts blocks open to unprivileged users, in units of f_frsize, and the
// cast makes the product 64 bits wide even where the fields are narrower.
uint64_t StatvfsAvailable(const std::string& path) {
    struct statvfs st;
    EXPECT_EQ(0, ::statvfs(path.c_str(), &st));
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

TEST_F(Commands, FreeSpaceOnTheRealTool) {
    // A folder with a blank in its name, on the temp folder's file system.
    const std::string d = dir / "free space";
    ASSERT_EQ(0, OVRA_ExecuteQNXCommand({"mkdir", d}));
    const uint64_t expected = StatvfsAvailable(d);
    const uint64_t free = OVRA_CheckFreeSpace(d.c_str());
    // The tool reports KiB and the function returns bytes, so the result is a multiple of 1024.
    EXPECT_EQ(0u, free % 1024);
    ASSERT_GT(free, 0u);
    // Other processes write meanwhile; the figures agree to a few MiB.
    const uint64_t diff = free > expected ? free - expected : expected - free;
    EXPECT_LT(diff, 64ull << 20) << free << " vs " << expected;
    EXPECT_TRUE(log.Contains("Free space in " + d + " is " + std::to_string(free)));
}

// Failure is reported as 0, so the value alone does not tell a bad path from a full file system.
TEST_F(Commands, FreeSpaceOfWhatTheToolRejects) {
    EXPECT_EQ(0u, OVRA_CheckFreeSpace((dir / "missing").c_str()));
    EXPECT_EQ(0u, OVRA_CheckFreeSpace(nullptr));
}

// The figure wanted is the fourth field of the data line: the unit's line gives 2048, after the
// total 1048576 and the used 1046528. Text without a usable figure gives 0, and one too large for
// 64 bits is held at UINT64_MAX.
TEST(DfOutput, BothFormsGiveTheAvailableFigure) {
    const struct {
        const char* name;
        const char* text;
        uint64_t kib;
    } cases[] = {
        {"linux with header",
         "Filesystem     1024-blocks     Used Available Capacity Mounted on\n"
         "/dev/vda         264212084 19537372  80799816      20% /fs\n",
         80799816},
        {"unit without header", "/dev/hd0t180   1048576   1046528   2048   99%  /fs/images/\n",
         2048},
        {"tabs", "fs\t10\t5\t7\t50%\t/\n", 7},
        {"header only", "Filesystem 1K-blocks Used Available Use% Mounted on\n", 0},
        {"too few fields", "df: /x: No such file or directory\n", 0},
        {"short lines", "a b c\n\n", 0},
        {"empty", "", 0},
        {"no final line end", "fs 1 2 42 3% /", 42},
        {"saturated", "fs 1 2 99999999999999999999999 3% /\n", UINT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.kib, OVRA_ParseDfAvailableKiB(c.text)) << c.name;
    }
}

}  // namespace
