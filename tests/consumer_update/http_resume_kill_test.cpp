// A download cut with SIGKILL at about half its bytes resumes after the restart
// from where it stopped: the server serves the package once, plus at most what
// was on its way when the process died.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "http_support.h"

extern char** environ;

namespace {

using http_test::CloudTest;
using http_test::FileSize;
using quarv_cloud::Rule;

constexpr const char* kTool = QUARV_BINARY_DIR "/tools/cloud/quarv-download";
constexpr const char* kPkg = "/packages/map.tar.gz";
constexpr const char* kUnitConfig = "/fs/mp/etc/system/config/lumogen3_sys.cfg";

pid_t Spawn(const std::string& url, const std::string& file) {
    const char* argv[] = {kTool, url.c_str(), file.c_str(), nullptr};
    pid_t pid = -1;
    return ::posix_spawn(&pid, kTool, nullptr, nullptr, const_cast<char**>(argv), environ) == 0
               ? pid
               : -1;
}

int Wait(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid ? status : -1;
}

class KilledDownloadTest : public CloudTest {};

TEST_F(KilledDownloadTest, ResumesAfterSigkillFromWhereItStopped) {
    constexpr uint64_t kSize = 8u << 20;
    const std::string source = MakePackage("map.bin", kSize, 7);
    const std::string target = Scratch("map.tar.gz");
    // The server holds after half the body, so the cut falls there whatever the
    // machine's load; the unit's limits let the download wait for it.
    qel_test::WriteFile(kUnitConfig,
                        "[DOWNLOAD]\nTimeout_Secs = 15\nLow_Speed_Limit_bps = 10\n"
                        "Low_Speed_Time_Secs = 120\nNumber_Of_Retry = 2\n");
    Rule held;
    held.method = "GET";
    held.path = kPkg;
    held.serve = source;
    held.fault = "hold";
    held.after = kSize / 2;
    held.seconds = 120;
    held.times = 1;
    Cloud().Script({held}, {{kPkg, source}});

    const pid_t first = Spawn(Cloud().Url(kPkg), target);
    ASSERT_GT(first, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (FileSize(target) < kSize / 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(0, ::kill(first, SIGKILL));
    const int killed = Wait(first);
    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL);
    const uint64_t kept = FileSize(target);
    ASSERT_EQ(kSize / 2, kept);
    // The server learns of the cut when the connection goes.
    ASSERT_TRUE(Cloud().WaitServed(1, std::chrono::seconds(30)));

    const pid_t second = Spawn(Cloud().Url(kPkg), target);
    ASSERT_GT(second, 0);
    const int done = Wait(second);
    ASSERT_TRUE(WIFEXITED(done));
    EXPECT_EQ(0, WEXITSTATUS(done));
    EXPECT_TRUE(qel_test::ReadFile(target) == qel_test::ReadFile(source));

    const auto requests = Cloud().Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("", requests[0].Header("Range"));
    EXPECT_EQ("bytes=" + std::to_string(kept) + "-", requests[1].Header("Range"));
    const auto served = Cloud().ServedReplies();
    ASSERT_EQ(2u, served.size());
    EXPECT_FALSE(served[0].complete);
    EXPECT_TRUE(served[1].complete);
    const uint64_t overlap = served[0].bodyBytes - kept;  // sent, lost with the process
    EXPECT_EQ(kSize + overlap, Cloud().BytesServed(kPkg));
}

}  // namespace
