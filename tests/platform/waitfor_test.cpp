/*
 * Checks the contract of the path poller: 0 once the path exists, -1 with errno set when time runs
 * out or the path is null. Paths that exist, appear late or never appear cover the outcomes.
 */
#include "platform/waitfor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/unit_time.h"
#include "tests/platform/command_support.h"

namespace {

TEST(WaitFor, ReturnsAtOnceForAnExistingPath) {
    EXPECT_EQ(0, waitfor("/", 0, 10));
    EXPECT_EQ(0, waitfor("/proc/self", 5000, 10));
}

// A second thread creates the file after a short pause. The long limit of 60000 keeps a slow host
// from failing the test, as the wait ends when the file appears.
TEST(WaitFor, SeesAPathThatAppearsWhileWaiting) {
    char dir[] = "/tmp/waitforXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir));
    const std::string path = std::string(dir) + "/umass0";
    std::thread maker([&] {
        delay(50);
        quarv_test::WriteFileText(path, "");
    });
    EXPECT_EQ(0, waitfor(path.c_str(), 60000, 10));
    // Joining before the cleanup makes sure the writer is done with the file.
    maker.join();
    ::unlink(path.c_str());
    ::rmdir(dir);
}

TEST(WaitFor, TimesOutWhenThePathNeverAppears) {
    errno = 0;
    EXPECT_EQ(-1, waitfor("/tmp/never-there", 30, 10));
    EXPECT_EQ(ETIMEDOUT, errno);
    errno = 0;
    EXPECT_EQ(-1, waitfor("/tmp/never-there", 0, 0)) << "a zero wait looks once";
    EXPECT_EQ(ETIMEDOUT, errno);
}

TEST(WaitFor, RefusesBadArguments) {
    errno = 0;
    EXPECT_EQ(-1, waitfor(nullptr, 10, 10));
    EXPECT_EQ(EINVAL, errno);
    // The root folder exists, so -1 here can only come from the negative number.
    EXPECT_EQ(-1, waitfor("/", -1, 10));
    EXPECT_EQ(-1, waitfor("/", 10, -1));
}

}  // namespace
