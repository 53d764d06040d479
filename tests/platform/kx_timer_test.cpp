// One-shot timers: expiry from "TIMER" to the sender's queue, re-arming, stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/kx_timer.h"
#include "platform/qel_framework.h"
#include "tests/platform/qel_test_support.h"

namespace {

// Command sent with the expiries that should arrive; it differs from the 7 used below, so the two
// counters show which spec fired.
constexpr uint32_t kPauseTimeout = 38917;
// Atomic because the dispatcher callbacks raise the counters while the test body polls them.
std::atomic<int> g_fired{0};
std::atomic<int> g_otherFired{0};

// Long enough for the short expiries of these tests (50 ms scaled) to have come.
void Settle(std::chrono::milliseconds pause = std::chrono::milliseconds(400)) {
    std::this_thread::sleep_for(pause);
}

// Attaches one handler for each of two commands from the source "TIMER" and opens the sender
// through which the timers post to that same queue. An expiry therefore travels from timer to
// sender to queue to callback before a counter changes.
class TimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counters are globals that outlive each fixture, so an expiry counted in one test
        // would otherwise show up in the next.
        g_fired = 0;
        g_otherFired = 0;
        ASSERT_EQ(QelAttachCallbackToDispatcher(main_.Handle(), "TIMER", kPauseTimeout,
                                                [](void* h) {
                                                    // An expiry is a bare command without payload.
                                                    EXPECT_EQ(QelGetMsgLength(h), 0u);
                                                    g_fired++;
                                                    return 0;
                                                }),
                  0);
        ASSERT_EQ(QelAttachCallbackToDispatcher(main_.Handle(), "TIMER", 7,
                                                [](void*) {
                                                    g_otherFired++;
                                                    return 0;
                                                }),
                  0);
        sender_ = McOpenSender("TimerMain");
        ASSERT_NE(sender_, nullptr);
    }
    // The first test closes the sender itself and leaves null here, so this call also runs with a
    // null handle.
    void TearDown() override { McClose(sender_); }

    qeltest::MainDispatcher main_{"TimerMain"};
    McHandle sender_ = nullptr;
};

TEST_F(TimerTest, FiresOnceOnTheSendersQueueAndCanBeArmedAgain) {
    // The fields are seconds, milliseconds, repeat and command. The test scale divides time by
    // four: 200 ms becomes 50 ms, and 4 s becomes 1 s.
    const KX_TimerSpec spec = {0, 200, 0, kPauseTimeout};  // 50 ms at the tests' time scale
    KX_TimerHandle t = KX_TimerCreate(&spec, sender_);
    ASSERT_NE(t, nullptr);
    McClose(sender_);  // the timer keeps its own sender
    // Cleared so that TearDown does not close the same handle a second time.
    sender_ = nullptr;
    Settle();
    EXPECT_EQ(g_fired, 0) << "a created timer is not armed";
    ASSERT_EQ(KX_TimerSetTime(t, &spec), 0);
    ASSERT_TRUE(qeltest::WaitFor([] { return g_fired == 1; }));
    // WaitFor returns at the first expiry; this further 400 ms, eight scaled periods, gives an
    // unwanted second one time to appear.
    Settle();
    EXPECT_EQ(g_fired, 1) << "one-shot";
    ASSERT_EQ(KX_TimerSetTime(t, &spec), 0);
    ASSERT_TRUE(qeltest::WaitFor([] { return g_fired == 2; }));
    Settle();
    EXPECT_EQ(g_fired, 2);
    EXPECT_EQ(KX_TimerDelete(t), 0);
}

TEST_F(TimerTest, ArmingAgainReplacesThePendingExpiry) {
    // 1 s scaled, command 7: far longer than the test takes to arm the timer again.
    const KX_TimerSpec late = {4, 0, 0, 7};
    const KX_TimerSpec soon = {0, 100, 0, kPauseTimeout};  // 25 ms scaled
    KX_TimerHandle t = KX_TimerCreate(&late, sender_);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(KX_TimerSetTime(t, &late), 0);
    // Arms the timer while the late expiry is still pending, with another command as well as
    // another time, so both must be replaced.
    ASSERT_EQ(KX_TimerSetTime(t, &soon), 0);
    ASSERT_TRUE(qeltest::WaitFor([] { return g_fired == 1; }));
    // Longer than the 1 s of the late expiry, so if it had survived it would have reached the
    // handler for command 7 by now.
    Settle(std::chrono::milliseconds(1200));
    EXPECT_EQ(g_fired, 1);
    EXPECT_EQ(g_otherFired, 0) << "the replaced expiry never comes";
    EXPECT_EQ(KX_TimerDelete(t), 0);
}

TEST_F(TimerTest, StoppedOrDeletedTimerNeverFires) {
    // 500 ms scaled: far longer than the test takes to arm and stop the timers.
    const KX_TimerSpec spec = {2, 0, 0, kPauseTimeout};
    const KX_TimerSpec zero = {0, 0, 0, kPauseTimeout};
    KX_TimerHandle a = KX_TimerCreate(&spec, sender_);
    KX_TimerHandle b = KX_TimerCreate(&spec, sender_);
    KX_TimerHandle c = KX_TimerCreate(&spec, sender_);
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    // All three are armed first, then each is disarmed in its own way: by stop, by a zero time and
    // by deletion.
    ASSERT_EQ(KX_TimerSetTime(a, &spec), 0);
    ASSERT_EQ(KX_TimerSetTime(b, &spec), 0);
    ASSERT_EQ(KX_TimerSetTime(c, &spec), 0);
    EXPECT_EQ(KX_TimerStop(a), 0);
    EXPECT_EQ(KX_TimerSetTime(b, &zero), 0) << "a time of 0 stops";
    EXPECT_EQ(KX_TimerDelete(c), 0);
    // Outlasts the 500 ms expiry by 300 ms, so a timer that was still armed would be counted.
    Settle(std::chrono::milliseconds(800));
    EXPECT_EQ(g_fired, 0);
    ASSERT_EQ(KX_TimerSetTime(a, &spec), 0) << "a stopped timer can be armed again";
    // Only a is armed at this point, so the count of one belongs to it.
    ASSERT_TRUE(qeltest::WaitFor([] { return g_fired == 1; }));
    EXPECT_EQ(KX_TimerDelete(a), 0);
    EXPECT_EQ(KX_TimerDelete(b), 0);
}

TEST_F(TimerTest, BadArgumentsAreRefused) {
    // The third field asks for repetition, which both creating and arming refuse.
    const KX_TimerSpec repeating = {1, 0, 1, kPauseTimeout};
    const KX_TimerSpec spec = {1, 0, 0, kPauseTimeout};
    EXPECT_EQ(KX_TimerCreate(&repeating, sender_), nullptr);
    EXPECT_EQ(KX_TimerCreate(nullptr, sender_), nullptr);
    EXPECT_EQ(KX_TimerCreate(&spec, nullptr), nullptr);
    KX_TimerHandle t = KX_TimerCreate(&spec, sender_);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(KX_TimerSetTime(t, &repeating), QEL_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(KX_TimerSetTime(t, nullptr), QEL_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(KX_TimerDelete(t), 0);
    // The handle is used again after its deletion on purpose: deleting and arming must both
    // recognise the stale value and report it.
    EXPECT_EQ(KX_TimerDelete(t), QEL_STATUS_INVALID_HANDLE);
    EXPECT_EQ(KX_TimerSetTime(t, &spec), QEL_STATUS_INVALID_HANDLE);
    EXPECT_EQ(KX_TimerStop(nullptr), QEL_STATUS_INVALID_HANDLE);
}

}  // namespace
