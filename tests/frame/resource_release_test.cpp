// Release answers of navigation and voice control before a map update, as the
// main thread's dispatcher hands them to the handlers.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_main_handlers.h"
#include "platform/kxlog.h"
#include "tests/frame/frame_peer_support.h"
#include "tests/platform/qel_test_support.h"

namespace {

using frametest::Peer;
using frametest::SendAs;

// The fixture plays both ends: main_ is the dispatcher that runs the two handlers, manager_
// receives what they send on. Handler results come from the dispatcher's side and are read by the
// test, so results_ is touched under mutex_.
class ResourceReleaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The release status is global and would otherwise carry over from the test before.
        OVRA_ClearResourceReleaseStatus();
        main_.Run([this](void* h) {
            // Both answers use command 0x7501, so the source name alone decides which handler
            // runs.
            QelAttachCallbackToDispatcher(h, "NAV_FRAMEWORK_IF", 0x7501, [this](void* hh) {
                Record(ovraNAVReleaseResourceRes(hh));
                // The dispatcher gets 0 whatever the handler returned; the handler's own status
                // goes to results_.
                return 0;
            });
            QelAttachCallbackToDispatcher(h, "VCA_MGR_QUEUE", 0x7501, [this](void* hh) {
                Record(ovraVCAReleaseResourceRes(hh));
                return 0;
            });
        });
    }

    void Record(eQelStatus status) {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(status);
    }
    // The result of the n-th answer handled (waits for it).
    eQelStatus Result(size_t n) {
        // The condition takes the mutex itself on each try. Holding the lock around the wait would
        // block it, and Record() with it.
        qeltest::WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return results_.size() > n;
        });
        std::lock_guard<std::mutex> lock(mutex_);
        // No test expects 99, so an answer that never arrives fails the comparison instead of
        // reading past the end.
        return results_.size() > n ? results_[n] : 99;
    }
    static void Answer(const char* source, uint32_t status) {
        ASSERT_EQ(SendAs("USBUPDT_MID", source, 0x7501, &status, sizeof(status)), 0);
    }

    Peer manager_{"OvraMgrThread"};
    qeltest::MainDispatcher main_{"USBUPDT_MID"};
    std::mutex mutex_;
    std::vector<eQelStatus> results_;
};

TEST_F(ResourceReleaseTest, ManagerHearsOnceBothReleased) {
    Answer("NAV_FRAMEWORK_IF", 0);
    // Navigation's release alone gives -2, the same result as a refusal; the next test tells them
    // apart by g_objResourceStatus.
    EXPECT_EQ(Result(0), -2);
    EXPECT_TRUE(manager_.Silent());
    Answer("VCA_MGR_QUEUE", 0);
    EXPECT_EQ(Result(1), 0);
    qel::Message m;
    ASSERT_TRUE(manager_.Next(&m));
    // Voice control's release sends 0x729, and then 0x71A goes out because both have released.
    EXPECT_EQ(m.command, 0x729u);
    EXPECT_EQ(m.source, "USBUPDT_MID");
    ASSERT_TRUE(manager_.Next(&m));
    EXPECT_EQ(m.command, 0x71Au);
}

TEST_F(ResourceReleaseTest, NavigationRefusalsSendNothing) {
    qel::LogCapture log;
    Answer("NAV_FRAMEWORK_IF", 3);
    EXPECT_EQ(Result(0), -2);
    EXPECT_FALSE(log.Contains("Resource is Not released"));
    Answer("NAV_FRAMEWORK_IF", 1);
    EXPECT_EQ(Result(1), -2);
    EXPECT_TRUE(log.Contains("Resource is Not released, Background Map update can't be proceeded"));
    // The value is 0, which means released, so the refusal can come from nothing but the
    // eight-byte length.
    const uint64_t wide = 0;
    ASSERT_EQ(SendAs("USBUPDT_MID", "NAV_FRAMEWORK_IF", 0x7501, &wide, sizeof(wide)), 0);
    EXPECT_EQ(Result(2), -2);
    EXPECT_EQ(g_objResourceStatus, 0u);
}

TEST_F(ResourceReleaseTest, VoiceControlRefusalIsNoRelease) {
    Answer("VCA_MGR_QUEUE", 1);
    EXPECT_EQ(Result(0), -2);
    // Had the refusal been counted, this release would complete the pair and return 0.
    Answer("NAV_FRAMEWORK_IF", 0);
    EXPECT_EQ(Result(1), -2);
    EXPECT_TRUE(manager_.Silent());
}

// Voice control's answer carries no data of its own: the answer is the release.
TEST_F(ResourceReleaseTest, VoiceControlAnswerWithoutDataIsTheRelease) {
    ASSERT_EQ(SendAs("USBUPDT_MID", "VCA_MGR_QUEUE", 0x7501), 0);
    // Voice control's handler returns 0 even with navigation still outstanding, unlike
    // navigation's, which gives -2 until both are in.
    EXPECT_EQ(Result(0), 0);
    qel::Message m;
    ASSERT_TRUE(manager_.Next(&m));
    EXPECT_EQ(m.command, 0x729u);
    EXPECT_TRUE(manager_.Silent());
    Answer("NAV_FRAMEWORK_IF", 0);
    EXPECT_EQ(Result(1), 0);
    ASSERT_TRUE(manager_.Next(&m));
    EXPECT_EQ(m.command, 0x71Au);
}

TEST_F(ResourceReleaseTest, NewRequestForgetsEarlierReleases) {
    Answer("NAV_FRAMEWORK_IF", 0);
    Answer("VCA_MGR_QUEUE", 0);
    EXPECT_EQ(Result(1), 0);
    qel::Message m;
    // Both messages of the first round are taken off before the status is cleared, so the Silent()
    // check at the end looks at the second round alone.
    ASSERT_TRUE(manager_.NextWith(0x71A, &m));
    OVRA_ClearResourceReleaseStatus();
    Answer("NAV_FRAMEWORK_IF", 0);
    EXPECT_EQ(Result(2), -2);
    EXPECT_TRUE(manager_.Silent());
}

}  // namespace
