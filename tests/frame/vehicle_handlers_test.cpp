// VIN, ignition-count and clock notifications as the main thread's dispatcher
// hands them to their handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_main_handlers.h"
#include "platform/kxlog.h"
#include "tests/frame/frame_peer_support.h"
#include "tests/platform/qel_test_support.h"

namespace {

using frametest::SendAs;

// SetUp() binds each of these commands to one handler under the source TEST_PEER.
constexpr uint32_t kVinCmd = 0x7E01;
constexpr uint32_t kIgnitionCmd = 0x7E02;
constexpr uint32_t kClockCmd = 0x7E03;

// Runs the handlers on the dispatcher and hands their results back through results_, which mutex_
// guards. The handlers' real output is in globals, which the tests read once Deliver() has
// returned.
class VehicleHandlers : public ::testing::Test {
  protected:
    void SetUp() override {
        // The handlers write these globals, so they start from zero in each test; date_call_back
        // at 0 makes the next clock notification count as the first.
        std::memset(vindata, 0, sizeof(vindata));
        boot_count = 0;
        date_call_back = 0;
        main_.Run([this](void* h) {
            Bind(h, kVinCmd, &OVRAGetVin);
            Bind(h, kIgnitionCmd, &OVRA_GetIgnitionCount);
            Bind(h, kClockCmd, &OVRA_Get_System_Date);
        });
    }
    void Bind(void* h, uint32_t command, eQelStatus (*handler)(void*)) {
        QelAttachCallbackToDispatcher(h, "TEST_PEER", command, [this, handler](void* hh) {
            // The handler finishes before its result is stored under the lock. A test that has
            // seen the result therefore also sees what the handler wrote to the globals.
            const eQelStatus status = handler(hh);
            std::lock_guard<std::mutex> lock(mutex_);
            results_.push_back(status);
            return 0;
        });
    }
    // Delivers one message and returns its handler's result.
    eQelStatus Deliver(uint32_t command, const void* data, uint32_t length) {
        // The count is taken before sending, so the result waited for belongs to this message.
        // That holds as long as one message is under way at a time.
        size_t before;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            before = results_.size();
        }
        EXPECT_EQ(SendAs("USBUPDT_MID", "TEST_PEER", command, data, length), 0);
        qeltest::WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return results_.size() > before;
        });
        std::lock_guard<std::mutex> lock(mutex_);
        // 99 means that no result came in time; no test expects it.
        return results_.size() > before ? results_[before] : 99;
    }
    eQelStatus DeliverVin(const std::string& bytes) {
        // The length comes from size(), so the zero bytes padding the VIN are sent as well.
        return Deliver(kVinCmd, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    qeltest::MainDispatcher main_{"USBUPDT_MID"};
    std::mutex mutex_;
    std::vector<eQelStatus> results_;
};

TEST_F(VehicleHandlers, OnlyAWellFormedVinIsKept) {
    const std::string good = "1HGCM82633A004352";
    EXPECT_EQ(DeliverVin(good + std::string(3, '\0')), 0);
    EXPECT_STREQ(vindata, good.c_str());

    // All of these fill 20 bytes like the good VIN, so the content is what gets them refused. The
    // last one begins with a valid VIN: cutting the text at 17 characters would wrongly accept it.
    struct Case {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"18 characters", "1HGCM82633A0043521" + std::string(2, '\0')},
        {"lower case", "1hgcm82633a004352" + std::string(3, '\0')},
        {"letter O", "1HGCM82633A00435O" + std::string(3, '\0')},
        {"path characters", "../../fs/mp/x.lst" + std::string(3, '\0')},
        {"16 characters", "1HGCM82633A00435" + std::string(4, '\0')},
        {"20 characters, no terminator", "1HGCM82633A004352123"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        qel::LogCapture log;
        // A refusal still returns 0; it shows in the log and in the unchanged vindata.
        EXPECT_EQ(DeliverVin(c.bytes), 0);
        EXPECT_STREQ(vindata, good.c_str());
        EXPECT_TRUE(log.Contains("VIN from GGC refused"));
    }
    // A zero first byte leaves the VIN as it was.
    qel::LogCapture log;
    EXPECT_EQ(DeliverVin(std::string(20, '\0')), 0);
    EXPECT_TRUE(log.Contains("Setting default value"));
    EXPECT_STREQ(vindata, good.c_str());
}

TEST_F(VehicleHandlers, FailedOrNegativeIgnitionCountTriggersNothing) {
    boot_count = 41;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } failures[] = {
        {"no data", {}},
        {"two bytes", {1, 0}},
        {"negative", {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        qel::LogCapture log;
        EXPECT_EQ(Deliver(kIgnitionCmd, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), -2);
        EXPECT_EQ(boot_count, 41u);
        // Neither text may appear: with a failed count the trigger isn't evaluated at all, rather
        // than evaluated with the old 41.
        EXPECT_FALSE(log.Contains("Consumer update is"));
        EXPECT_FALSE(log.Contains("DIL creation"));
    }
}

TEST_F(VehicleHandlers, EveryGoodIgnitionCountEvaluatesTheTrigger) {
    // Two counts in a row show that the trigger runs again on a later count, not just on the
    // first.
    for (int32_t count : {5, 6}) {
        qel::LogCapture log;
        EXPECT_EQ(Deliver(kIgnitionCmd, &count, sizeof(count)), 0);
        EXPECT_EQ(boot_count, static_cast<uint64_t>(count));
        EXPECT_TRUE(log.Contains("Ignition count value from PM is " + std::to_string(count)));
        // The manager's trigger weighs each count.
        EXPECT_TRUE(log.Contains("Ignition Count: " + std::to_string(count) + ","));
    }
}

TEST_F(VehicleHandlers, OnlyTheFirstClockNotificationDoesTheFirstTimeWork) {
    // The year comes low byte first, 0x07E8 being 2024, followed by month 3, day 14 and the time
    // 10:20:30.
    const uint8_t clock[8] = {0xE8, 0x07, 3, 14, 10, 20, 30, 0};
    qel::LogCapture log;
    EXPECT_EQ(Deliver(kClockCmd, clock, sizeof(clock)), 0);
    EXPECT_EQ(date.year, 2024);
    EXPECT_EQ(date.day, 14);
    EXPECT_EQ(date_call_back, 1);
    EXPECT_TRUE(log.Contains("Receiving the date value for the first time"));

    // A fresh capture is needed because the first one already holds the line that must not come
    // again.
    qel::LogCapture second;
    const uint8_t later[8] = {0xE8, 0x07, 3, 15, 10, 20, 30, 0};
    EXPECT_EQ(Deliver(kClockCmd, later, sizeof(later)), 0);
    EXPECT_EQ(date.day, 15);
    EXPECT_FALSE(second.Contains("Receiving the date value for the first time"));

    // A short record changes nothing.
    EXPECT_EQ(Deliver(kClockCmd, clock, 4), 0);
    // The four bytes sent include day 14, so a 15 here shows that they were not taken over.
    EXPECT_EQ(date.day, 15);
}

}  // namespace
