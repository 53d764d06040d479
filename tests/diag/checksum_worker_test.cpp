// The checksum worker "OVRA Background thread" on its queue: it answers every
// well-formed request in order, refuses other sizes, and waits between
// attempts while its queue can't be had instead of spinning, then serves.
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/kxlog.h"
#include "platform/mc_inbox.h"
#include "platform/mc_queue.h"
#include "tests/common/test_files.h"
#include "tests/platform/unitroot_support.h"
#include "tests/vehicle_data/vd_test_support.h"
#include "vehicle_data/checksum/checksum_records.h"
#include "vehicle_data/checksum/checksum_worker.h"

namespace {

using Clock = std::chrono::steady_clock;

// A null queue leaves the worker to open its own, which the back-off test relies on; the other
// test hands over a queue that is already open. A failed ASSERT leaves this helper alone, and the
// test body goes on.
void StartWorker(void* queue) {
    pthread_t id;
    ASSERT_EQ(pthread_create(&id, nullptr, &OVRA_background_worker, queue), 0);
    pthread_detach(id);  // it never ends, as on the unit
}

// Zeroing the whole record first fixes any padding and the tail of source, so the bytes sent
// depend on nothing but the arguments.
PartitionChecksumRequest Request(uint32_t type, uint32_t tid, uint32_t routine) {
    PartitionChecksumRequest r;
    std::memset(&r, 0, sizeof(r));
    std::snprintf(r.source, sizeof(r.source), "%s", "VS_DiagService");
    r.transactionId = tid;
    r.partitionType = type;
    r.routineId = routine;
    return r;
}

// Tries once with a fresh handle: false means the queue could not be opened or McSend refused.
// True says the message was sent, not that the worker accepted it, so a request of a wrong length
// also gives true.
bool Send(const void* data, uint32_t length) {
    McHandle h = McOpenSender(kBgWorkerQueue);
    if (h == nullptr) {
        return false;
    }
    const bool sent = McSend(h, kChecksumSource, OVRA_PARTITION_CHECKSUM_REQ, length, data) == 0;
    McClose(h);
    return sent;
}

class ChecksumWorker : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        eQelStatus st = QEL_STATUS_SUCCESS;
        // Opened before any worker starts, so the first answer already has a queue to land in.
        main_ = qel::Inbox::Open(kChecksumSource, &st);
        ASSERT_NE(main_, nullptr) << st;
    }
    // Takes one answer, or gives false when the wait runs out and leaves r as it was. A wrong size
    // fails the test, but the copy is still bounded by the smaller of the two sizes and can't
    // overrun r.
    bool Next(PartitionChecksumResponse* r,
              std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        qel::Message m;
        if (!main_->PopUntil(Clock::now() + wait, &m)) {
            return false;
        }
        EXPECT_EQ(m.command, OVRA_PARTITION_CHECKSUM_RESP);
        EXPECT_EQ(m.source, kChecksumSource);
        EXPECT_EQ(m.data.size(), sizeof(*r));
        std::memcpy(r, m.data.data(), std::min(m.data.size(), sizeof(*r)));
        return true;
    }
    std::unique_ptr<qel::Inbox> main_;  // plays the main thread
};

// A worker never ends, as on the unit, and keeps its queue: each test below runs
// its worker in a process of its own (a child run of its DISABLED_ body).
TEST_F(ChecksumWorker, DISABLED_AnswersEachRequestInOrderWithWhatItCopiedFromIt) {
    // The queue is opened here, before the thread exists, so the first Send below can't come too
    // early.
    StartWorker(OVRA_OpenBackgroundWorkerQueue());
    const PartitionChecksumRequest mlo = Request(1, 0x5A, 31);
    const PartitionChecksumRequest none = Request(9, 0x5B, 178);
    // 0x101 has the low byte 0x01, the type of mlo, so its answer must carry the same checksum.
    const PartitionChecksumRequest low = Request(0x101, 0x5C, 31);  // only the low byte counts
    ASSERT_TRUE(Send(&mlo, sizeof(mlo)));
    ASSERT_TRUE(Send(&mlo, sizeof(mlo) - 1)) << "a request one byte short";
    ASSERT_TRUE(Send(&none, sizeof(none)));
    ASSERT_TRUE(Send(&low, sizeof(low)));

    const int64_t expected = qel_test::ComplementedCrc32OfFile("/boot/MLO");
    PartitionChecksumResponse r;
    ASSERT_TRUE(Next(&r));
    EXPECT_STREQ(r.source, "VS_DiagService");
    EXPECT_EQ(r.transactionId, 0x5Au);
    EXPECT_EQ(r.routineId, 31u);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(static_cast<int64_t>(r.checksum), expected);
    // The OR is zero only if all three pad bytes are zero.
    EXPECT_EQ(r.pad[0] | r.pad[1] | r.pad[2], 0);
    ASSERT_TRUE(Next(&r)) << "the short request is dropped, the next one answered";
    EXPECT_EQ(r.transactionId, 0x5Bu);
    EXPECT_EQ(r.routineId, 178u);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.checksum, 0u);
    ASSERT_TRUE(Next(&r));
    EXPECT_EQ(r.transactionId, 0x5Cu);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(static_cast<int64_t>(r.checksum), expected);
    // Four messages went out and three were answered; a late answer to the short one would turn up
    // here.
    EXPECT_FALSE(Next(&r, std::chrono::milliseconds(200)));
}

TEST_F(ChecksumWorker, DISABLED_WaitsLongerAndLongerWhileItsQueueIsTakenThenServes) {
    eQelStatus st = QEL_STATUS_SUCCESS;
    std::unique_ptr<qel::Inbox> squatter = qel::Inbox::Open(kBgWorkerQueue, &st);
    ASSERT_NE(squatter, nullptr);
    // Capturing starts before the worker does, so its first failed attempt is counted too.
    qel::LogCapture log;
    StartWorker(nullptr);
    // With pauses that double from 10 ms, attempts fall at about 0, 10, 30, 70, 150 and 310 ms,
    // and the next at 630 ms: about six in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    size_t attempts = 0;
    for (const std::string& line : log.Lines()) {
        attempts += line.find("Error: Creating receiving handle") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(attempts, 1u);
    // 10, 20, 40 ... ms apart: a handful in the time; a worker that spins
    // makes thousands.
    EXPECT_LE(attempts, 12u);
    // The name must be free before the loop below, or a request could end in the squatter's inbox
    // instead of the worker's.
    squatter.reset();
    const PartitionChecksumRequest mlo = Request(1, 7, 31);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Send fails until the worker's next attempt creates the queue. The loop ends at the first
    // success, so one request goes out.
    while (!Send(&mlo, sizeof(mlo)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    PartitionChecksumResponse r;
    ASSERT_TRUE(Next(&r)) << "the worker did not take its queue once it was free";
    EXPECT_EQ(r.transactionId, 7u);
    EXPECT_EQ(r.ok, 1);
}

// The child's output is kept and shown if its run fails.
TEST(ChecksumWorkerRun, AnswersEachRequestInOrderWithWhatItCopiedFromIt) {
    std::string out;
    EXPECT_TRUE(vd_test::RunChildTest(
        "ChecksumWorker.DISABLED_AnswersEachRequestInOrderWithWhatItCopiedFromIt", &out))
        << out;
}

TEST(ChecksumWorkerRun, WaitsLongerAndLongerWhileItsQueueIsTakenThenServes) {
    std::string out;
    EXPECT_TRUE(vd_test::RunChildTest(
        "ChecksumWorker.DISABLED_WaitsLongerAndLongerWhileItsQueueIsTakenThenServes", &out))
        << out;
}

// Each step is 10 ms doubled i times: i = 6 gives 640, and i = 7 would give 1280 but is capped at
// 1000.
TEST(ChecksumWorkerBackoff, DoublesFromTenMillisecondsUpToOneSecond) {
    const uint32_t expected[] = {10, 20, 40, 80, 160, 320, 640, 1000, 1000};
    for (uint32_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
        EXPECT_EQ(OVRA_BackgroundWorkerBackoffMs(i), expected[i]) << i;
    }
    // A count far beyond the width of an integer must still give the cap; a plain shift by it
    // would be undefined.
    EXPECT_EQ(OVRA_BackgroundWorkerBackoffMs(1000000), 1000u);
}

}  // namespace
