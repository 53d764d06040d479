// The accumulated error texts are added to from several threads at once (the
// installers, the transfers of the consumer-update threads): none is lost.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "frame/ovra_error_msges.h"

namespace {

TEST(ErrorMsges, TextsAddedFromManyThreadsAreAllKept) {
    OVRA_ClearErrorMsgs();
    constexpr int kThreads = 8;
    constexpr int kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kEach; ++i) {
                OVRA_AppendErrorMsg("Invalid URL\n");
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::string expected;
    for (int i = 0; i < kThreads * kEach; ++i) {
        expected += "Invalid URL\n";
    }
    EXPECT_TRUE(OVRA_GetErrorMsgs() == expected);
    OVRA_ClearErrorMsgs();
    EXPECT_EQ("", OVRA_GetErrorMsgs());
}

}  // namespace
