// Crash points: every durable primitive of the platform counts one step once its
// change is complete; a process given QEL_STEP_LOG logs its steps, and one given
// QEL_CRASH_AT=k ends by SIGKILL right after its k-th step. The killed process is
// always a child, never the test.
#include "platform/durable_step.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/command_execute.h"
#include "platform/kx_file_copier.h"
#include "platform/mmcfg.h"
#include "platform/np_names.h"
#include "platform/np_store.h"
#include "platform/settings.h"
#include "platform/unit_control.h"
#include "tests/platform/command_support.h"
#include "tests/platform/peer_process_support.h"
#include "tests/platform/unitroot_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quarv_test::ReadFileText;
using quarv_test::WriteFileText;

// Fixed paths: a death test's child runs the test body again and must find the same ones.
const std::string kDir = "/tmp/durable_steps";
const std::string kLog = kDir + "/steps.log";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    return lines;
}

class DurableStepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        if (!InChild()) {
            fs::remove_all(kDir);
            fs::create_directories(kDir);
        }
    }
    void TearDown() override {
        ::unsetenv("QEL_STEP_LOG");
        ::unsetenv("QEL_CRASH_AT");
    }
    // The death test's child runs the test again from its start; it is the one
    // process here that was started with the settings.
    static bool InChild() { return !qel::StepLogFile().empty(); }
    // Settings for the death test's child (this process read its own at start).
    static void GiveChild(const char* crashAt) {
        if (!InChild()) {
            ASSERT_EQ(::setenv("QEL_STEP_LOG", kLog.c_str(), 1), 0);
            ASSERT_EQ(::setenv("QEL_CRASH_AT", crashAt, 1), 0);
        }
    }
};

// Each primitive that changes something durably counts exactly one step when it
// succeeds, and none when it fails before changing anything.
TEST_F(DurableStepTest, EachDurablePrimitiveCountsOneStep) {
    WriteFileText(kDir + "/source", "payload");
    struct Case {
        const char* name;
        std::function<bool()> run;  // true when the primitive reported success
        uint64_t steps;
    };
    const Case cases[] = {
        {"atomic write", [] { return qel::WriteFileAtomic(kDir + "/atomic", "x") == 0; }, 1},
        {"atomic write into a missing folder",
         [] { return qel::WriteFileAtomic(kDir + "/none/atomic", "x") != 0; }, 0},
        {"stored record",
         [] {
             return qel::StoreValue("Steps/Record", qel::kStoredRecord, 1, "abcd", 4) ==
                    QEL_STATUS_SUCCESS;
         },
         1},
        {"file copy",
         [] {
             KXFileCopier c;
             return c.copy((kDir + "/source").c_str(), (kDir + "/copy").c_str(), 0) != 0;
         },
         1},
        {"file copy of a missing source",
         [] {
             KXFileCopier c;
             return c.copy((kDir + "/absent").c_str(), (kDir + "/copy2").c_str(), 0) == 0;
         },
         0},
        {"command run",
         [] {
             return Command_Run({"touch", kDir + "/touched"}, false).Succeeded();
         },
         1},
        {"failing command run, counted all the same",
         [] { return !Command_Run({"false"}, false).Succeeded(); }, 1},
        {"command never started", [] { return !Command_Run({"no-such-program-x"}, false).started; },
         0},
        {"command through the runner",
         [] {
             const char* argv[] = {"true", nullptr};
             return Command_Execute("true", argv, nullptr, 1, true) != 0;
         },
         1},
        {"partition toggle", [] { return mmc_toggle_apps_ifs() == 0; }, 1},
        {"image-update flag", [] { return mmc_set_image_update(IMG_UPDATE_PENDING) == 0; }, 1},
        {"image-update flag out of range", [] { return mmc_set_image_update(9) != 0; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = qel::DurableStepCount();
        EXPECT_TRUE(c.run());
        EXPECT_EQ(qel::DurableStepCount() - before, c.steps);
    }
}

// A child given both settings logs its steps in order, numbered from 1, and is
// killed right after the k-th: the k-th change is there, the next one is not.
TEST_F(DurableStepTest, ChildIsKilledRightAfterItsKthStep) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GiveChild("3");
    EXPECT_EXIT(
        {
            qel::WriteFileAtomic(kDir + "/one", "1");
            qel::DurableStep("marker", "two");
            Command_Run({"touch", kDir + "/three"}, false);
            qel::WriteFileAtomic(kDir + "/four", "4");
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(Lines(ReadFileText(kLog)),
              (std::vector<std::string>{"1 file written " + kDir + "/one", "2 marker two",
                                        "3 command touch " + kDir + "/three"}));
    EXPECT_TRUE(fs::exists(kDir + "/three"));
    EXPECT_FALSE(fs::exists(kDir + "/four"));
}

// The settings are the process's own: a program it runs does not see them (it
// would count its own steps into the log, or end itself at the same point).
TEST_F(DurableStepTest, ProgramsTheProcessRunsDoNotInheritTheSettings) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GiveChild("5");
    EXPECT_EXIT(
        {
            const CommandOutcome env = Command_Run({"env"}, true);
            const bool clean = env.Succeeded() &&
                               env.output.find("QEL_STEP_LOG") == std::string::npos &&
                               env.output.find("QEL_CRASH_AT") == std::string::npos &&
                               env.output.find("QEL_RUNTIME_DIR=") != std::string::npos;
            std::_Exit(clean ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Lines(ReadFileText(kLog)), (std::vector<std::string>{"1 command env"}));
}

// A second program: the stored-record writer of the platform peer, killed at its
// third stored record. Started again without a crash point, it reads that record
// back, counts from 1 again and goes on with the next record.
TEST_F(DurableStepTest, RecordWriterKilledAtItsThirdStoreAndRestarted) {
    const std::string name = "Steps/Counter";
    const std::string record = "file written " + qel::StoredPath(name);
    auto spawn = [&](const std::vector<std::string>& settings, const std::string& out) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
        }
        env.insert(env.end(), settings.begin(), settings.end());
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const std::string peer = qeltest::PlatformPeerPath();
        std::vector<std::string> args = {"quarv_platformpeer", "persist", name, "8"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, peer.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    };
    auto stored = [&] {
        qel::StoredValue v;
        uint32_t word = 0;
        if (qel::LoadValue(name, &v) && v.data.size() == 8) {
            std::memcpy(&word, v.data.data(), sizeof(word));
        }
        return word;
    };

    const pid_t first = spawn({"QEL_STEP_LOG=" + kLog, "QEL_CRASH_AT=3"}, kDir + "/first.out");
    ASSERT_GT(first, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(Lines(ReadFileText(kLog)),
              (std::vector<std::string>{"1 " + record, "2 " + record, "3 " + record}));
    EXPECT_EQ(stored(), 3u);

    const std::string secondLog = kDir + "/second.log";
    const pid_t second = spawn({"QEL_STEP_LOG=" + secondLog}, kDir + "/second.out");
    ASSERT_GT(second, 0);
    for (int i = 0; i < 500 && Lines(ReadFileText(secondLog)).size() < 2; ++i) {
        ::usleep(10000);
    }
    ::kill(second, SIGKILL);
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    const std::vector<std::string> lines = Lines(ReadFileText(secondLog));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1 " + record);
    EXPECT_EQ(lines[1], "2 " + record);
    EXPECT_EQ(Lines(ReadFileText(kDir + "/second.out")).front(), "ready 3");
}

}  // namespace
