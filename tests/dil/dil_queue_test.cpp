// The DIL request thread when its queue can't be opened: it tries again after
// pauses that grow, instead of at once, and serves requests once it can.
#include <gtest/gtest.h>

#include <thread>

#include "platform/kxlog.h"
#include "platform/mc_queue.h"
#include "tests/dil/dil_fixture.h"
#include "vehicle_data/dil/dil_messages.h"
#include "vehicle_data/dil/dil_request.h"

namespace {

using namespace std::chrono_literals;

// The test holds the thread's queue before the loop starts.
class DilQueue : public dil_test::DilThreadTest {
  protected:
    DilQueue() { startThread_ = false; }
};

TEST_F(DilQueue, AHeldQueueIsTriedAgainAfterGrowingPauses) {
    McHandle held = McOpenReceiver(kOvraDilThread);  // another receiver has the name
    ASSERT_NE(held, nullptr);
    qel::LogCapture log;
    StartThread();
    std::this_thread::sleep_for(1500ms);
    const size_t tries = dil_test::LogCount(log.Lines(), "Error: Creating receiving handle");
    // Pauses from 10 ms doubling to 1 s, at the tests' time scale: a few dozen at most.
    EXPECT_GE(tries, 3u);
    EXPECT_LE(tries, 60u);
    ASSERT_EQ(McClose(held), QEL_STATUS_SUCCESS);
    // The next try takes the queue; a request then gets its answer.
    ASSERT_TRUE(qeltest::WaitFor([&] {
        return dil_test::LogCount(log.Lines(), "Success: Creating receiving handle") == 1;
    }));
    ASSERT_EQ(OVRA_SendDILRequst(3), 0);
    const auto answers = Answers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].payload, (std::vector<uint8_t>{3, 1}));
}

}  // namespace
