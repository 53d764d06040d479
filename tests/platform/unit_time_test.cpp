/*
 * Checks the log lines that pauses and path waits leave behind. Each test captures the log, runs
 * the calls, then filters the captured lines down to those two kinds, so other log output can't
 * disturb the counts. Expected lengths go through the same scaling function as the pauses, which
 * keeps the test valid at any time scale.
 */
#include "platform/unit_time.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/kxlog.h"
#include "platform/waitfor.h"

namespace {

std::vector<std::string> PauseLines(const qel::LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& line : log.Lines()) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        if (line.rfind("pause of ", 0) == 0 || line.rfind("waited ", 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

TEST(UnitTime, EveryPauseIsLoggedWithItsScaledLengthAndThread) {
    qel::LogCapture log;
    // A thread of its own keeps the new name off the test runner's thread. The name has 15
    // characters, the most Linux accepts. The join comes before the log is read, so both lines are
    // there.
    std::thread([] {
        pthread_setname_np(pthread_self(), "PauseTestThread");
        EXPECT_EQ(0, delay(3));
        EXPECT_EQ(0, delay(0));
    }).join();
    const std::vector<std::string> lines = PauseLines(log);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("pause of 3 ms, " + std::to_string(qel::ScaledMs(3)) +
                  " ms at this time scale in PauseTestThread",
              lines[0]);
    EXPECT_EQ("pause of 0 ms, 0 ms at this time scale in PauseTestThread", lines[1]);
}

TEST(UnitTime, AWaitForAPathIsOneLineWhateverItsPolls) {
    qel::LogCapture log;
    // This path exists, so the single line expected below must come from the second call.
    EXPECT_EQ(0, waitfor("/", 1000, 1)) << "there at once: no wait to log";
    EXPECT_EQ(-1, waitfor("/tmp/never-there", 20, 1));
    const std::vector<std::string> lines = PauseLines(log);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(" ms for /tmp/never-there (timed out)")) << lines[0];
}

}  // namespace
