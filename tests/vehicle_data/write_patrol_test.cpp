#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kxlog.h"
#include "platform/mmcfg.h"
#include "platform/unit_control.h"
#include "tests/common/test_files.h"
#include "tests/platform/unitroot_support.h"
#include "tests/vehicle_data/frame_services_support.h"
#include "tests/vehicle_data/vd_test_support.h"
#include "vehicle_data/write_patrol.h"
#include "vehicle_data/write_patrol_accounting.h"
#include "vehicle_data/write_patrol_budget.h"

namespace {

constexpr const char* kActive = "/dev/hd0t177";
constexpr const char* kPassive = "/dev/hd0t178";
constexpr uint32_t kPartBlocks = 1000;
constexpr uint64_t kAccountingOffset = 5 * 512;
constexpr uint64_t kMonthBlocks = 524288;  // class 8: 256 MiB
constexpr uint64_t kLifetimeBlocks = 62914560;
constexpr const char* kEndLine = "copyPartitionThread() -";

struct Accounting {
    uint32_t signature = 0;
    uint64_t blocksCopied = 0;
    uint32_t firstStartTime = 0;
};

uint32_t LocalMidnight(int year, int month, int day) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    return static_cast<uint32_t>(std::mktime(&t));
}

void PutAccounting(const Accounting& a) {
    WritePatrolAccounting block = {};
    block.signature = a.signature;
    block.blocksCopied = a.blocksCopied;
    block.firstStartTime = a.firstStartTime;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&block);
    ASSERT_TRUE(vd_test::WriteAt("/dev/hd0", kAccountingOffset,
                                 std::vector<uint8_t>(p, p + sizeof(block))));
}

Accounting GetAccounting() {
    const std::vector<uint8_t> raw = vd_test::ReadAt("/dev/hd0", kAccountingOffset, 512);
    WritePatrolAccounting block = {};
    if (raw.size() == sizeof(block)) {
        std::memcpy(&block, raw.data(), sizeof(block));
    }
    Accounting a;
    a.signature = block.signature;
    a.blocksCopied = block.blocksCopied;
    a.firstStartTime = block.firstStartTime;
    return a;
}

// Blocks [from, from + count) of a partition image.
std::vector<uint8_t> Blocks(const std::vector<uint8_t>& image, uint32_t from, uint32_t count) {
    return std::vector<uint8_t>(image.begin() + from * 512, image.begin() + (from + count) * 512);
}

// A unit whose patrol is due: signed accounting, partitions of 1000 blocks with
// known contents, a date one month and some days after the first start.
class WritePatrol : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        // What an earlier test of the program may have left: the stop's flag (never
        // cleared in a process), an activation, the partitions' names, a resumable
        // installation, a block size, the flash device's size.
        g_CancelEnabled.store(0);
        if (!vd_test::InChildTest()) {
            ASSERT_EQ(mmc_set_image_update(IMG_UPDATE_NOT_PENDING), 0);
            vd_test::SetPartitionNames(kActive, kPassive, 0);
            vd_test::SetInstallResumePending(false);
            std::filesystem::remove(qel::ControlPath("geometry.hd0t178"));
            ASSERT_TRUE(qel_test::RestoreUnitFlash());
        }
        source_ = vd_test::Pattern(kPartBlocks * 512, 1);
        destination_ = vd_test::Pattern(kPartBlocks * 512, 2);
        ASSERT_TRUE(vd_test::WriteAll(kActive, source_));
        ASSERT_TRUE(vd_test::WriteAll(kPassive, destination_));
        first_ = LocalMidnight(2024, 1, 1);
        vd_test::SetSystemDate("2024-02-05\n");
        capture_.reset(new qel::LogCapture);
    }

    // Runs one patrol thread to its natural end.
    void RunToEnd() {
        const size_t endsBefore = Ends();
        ASSERT_EQ(StartWritePatrolThread(), 0);
        WaitForEnds(endsBefore + 1);
    }

    size_t Ends() const {
        size_t n = 0;
        for (const std::string& line : capture_->Lines()) {
            n += line.find(kEndLine) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    void WaitForEnds(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (Ends() < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "patrol never ended";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The destination equals its old image with the given source blocks copied over it.
    void ExpectCopied(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
        std::vector<uint8_t> expected = destination_;
        for (const auto& r : ranges) {
            std::copy(source_.begin() + r.first * 512, source_.begin() + (r.first + r.second) * 512,
                      expected.begin() + r.first * 512);
        }
        const std::vector<uint8_t> now = vd_test::ReadAll(kPassive);
        ASSERT_EQ(now.size(), expected.size());
        for (uint32_t b = 0; b < kPartBlocks; ++b) {
            if (Blocks(now, b, 1) != Blocks(expected, b, 1)) {
                FAIL() << "destination block " << b << " is not as expected";
            }
        }
    }

    void ExpectUntouched(const Accounting& before) {
        ExpectCopied({});
        const Accounting after = GetAccounting();
        EXPECT_EQ(after.signature, before.signature);
        EXPECT_EQ(after.blocksCopied, before.blocksCopied);
        EXPECT_EQ(after.firstStartTime, before.firstStartTime);
    }

    std::vector<uint8_t> source_;
    std::vector<uint8_t> destination_;
    uint32_t first_ = 0;
    std::unique_ptr<qel::LogCapture> capture_;
};

TEST_F(WritePatrol, NewUnitWithClockSetIsSignedAndCopiesNothing) {
    PutAccounting({});
    RunToEnd();
    const Accounting a = GetAccounting();
    EXPECT_EQ(a.signature, kWritePatrolSignature);
    EXPECT_EQ(a.blocksCopied, 0u);
    const uint32_t midnight = LocalMidnight(2024, 2, 5);
    EXPECT_GE(a.firstStartTime, midnight);
    EXPECT_LT(a.firstStartTime, midnight + 90000u);
    ExpectCopied({});
    // Less than 30 days later the next run copies nothing either.
    RunToEnd();
    EXPECT_EQ(GetAccounting().blocksCopied, 0u);
    ExpectCopied({});
}

TEST_F(WritePatrol, ClockNotSetWritesNothing) {
    PutAccounting({});
    vd_test::SetSystemDate("2014-12-31\n");
    RunToEnd();
    ExpectUntouched({});
}

TEST_F(WritePatrol, FirstStartTimeZeroIsRaisedTo2015) {
    PutAccounting({kWritePatrolSignature, 0, 0});
    vd_test::SetSystemDate("2015-01-20\n");
    RunToEnd();
    const Accounting a = GetAccounting();
    EXPECT_EQ(a.signature, kWritePatrolSignature);
    EXPECT_EQ(a.blocksCopied, 0u);
    EXPECT_EQ(a.firstStartTime, kWritePatrolClockThreshold);
    ExpectCopied({});
}

// 300 blocks of this month's budget are left; the copy resumes at the
// persisted count modulo the partition and wraps at its end.
TEST_F(WritePatrol, CopiesExactlyTheRemainingBudgetFromWhereItStopped) {
    const uint64_t copied = kMonthBlocks - 300;  // start at 523988 mod 1000 = 988
    PutAccounting({kWritePatrolSignature, copied, first_});
    RunToEnd();
    const Accounting a = GetAccounting();
    EXPECT_EQ(a.signature, kWritePatrolSignature);
    EXPECT_EQ(a.blocksCopied, kMonthBlocks);
    EXPECT_EQ(a.firstStartTime, first_);
    ExpectCopied({{988, 12}, {0, 288}});

    // The next run of the same month finds the budget used.
    RunToEnd();
    EXPECT_EQ(GetAccounting().blocksCopied, kMonthBlocks);
    ExpectCopied({{988, 12}, {0, 288}});
}

TEST_F(WritePatrol, LifetimeQuotaBoundsTheTotal) {
    // 18 years after the first start the monthly budgets far exceed the lifetime.
    PutAccounting({kWritePatrolSignature, kLifetimeBlocks - 100, 0});
    vd_test::SetSystemDate("2033-01-01\n");
    RunToEnd();
    const Accounting a = GetAccounting();
    EXPECT_EQ(a.blocksCopied, kLifetimeBlocks);
    EXPECT_EQ(a.firstStartTime, kWritePatrolClockThreshold);
    ExpectCopied({{460, 100}});  // 62914460 mod 1000

    RunToEnd();
    EXPECT_EQ(GetAccounting().blocksCopied, kLifetimeBlocks);
    ExpectCopied({{460, 100}});
}

// Cases in which the passive partition must not be written.
struct RefusalCase {
    const char* name;
    void (*arrange)();
    const char* reason;  // logged text that names why nothing was copied
};

class WritePatrolRefuses : public WritePatrol, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WritePatrolRefuses, NoCopy) {
    const Accounting ready{kWritePatrolSignature, kMonthBlocks - 300, first_};
    PutAccounting(ready);
    GetParam().arrange();
    RunToEnd();
    ExpectUntouched(ready);
    EXPECT_TRUE(capture_->Contains(GetParam().reason)) << GetParam().reason;
}

const RefusalCase kRefusals[] = {
    {"ActiveNameEmpty", [] { vd_test::SetPartitionNames("", kPassive); }, "Partition name missing"},
    {"PassiveNameEmpty", [] { vd_test::SetPartitionNames(kActive, ""); }, "Partition name missing"},
    {"BothNamesEqual", [] { vd_test::SetPartitionNames(kActive, kActive); },
     "Active and passive partition are the same"},
    {"NamesUnavailable", [] { vd_test::SetPartitionNames(kActive, kPassive, -2); },
     "remainingKBToBeCopied: 150"},
    {"ActivationPending", [] { ASSERT_EQ(mmc_set_image_update(IMG_UPDATE_PENDING), 0); },
     "Activation pending"},
    {"InterruptedInstallationCanResume", [] { vd_test::SetInstallResumePending(true); },
     "Interrupted installation to resume"},
    {"LargerDestinationBlock",
     [] {
         ASSERT_EQ(qel::WriteFileAtomic(qel::ControlPath("geometry.hd0t178"), "500 1 1 1024\n"), 0);
     },
     "Block size 1024 of /dev/hd0t178"},
    {"SmallerDestinationBlock",
     [] {
         ASSERT_EQ(qel::WriteFileAtomic(qel::ControlPath("geometry.hd0t178"), "2000 1 1 256\n"), 0);
     },
     "Block size 256 of /dev/hd0t178"},
    {"UnknownSizeClass", [] { ASSERT_TRUE(vd_test::Resize("/dev/hd0", 20ull << 30)); },
     "sizeInKB: 20971520 KB"},
};

INSTANTIATE_TEST_SUITE_P(Cases, WritePatrolRefuses, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(WritePatrol, StopWithoutPatrolReturnsAtOnce) {
    EXPECT_EQ(StopWritePatrolThread(), 0);
}

TEST_F(WritePatrol, StopWaitsUntilTheThreadEndedAndNoPatrolRunsAgain) {
    PutAccounting({kWritePatrolSignature, 0, first_});  // a whole month: 8192 transfers
    ASSERT_EQ(StartWritePatrolThread(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (GetAccounting().blocksCopied == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "patrol never copied";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Two threads stop it at once; both come back only after its end.
    bool ended[2] = {false, false};
    std::thread second([&] {
        StopWritePatrolThread();
        ended[1] = Ends() == 1;
    });
    StopWritePatrolThread();
    ended[0] = Ends() == 1;
    second.join();
    EXPECT_TRUE(ended[0]);
    EXPECT_TRUE(ended[1]);
    const Accounting stopped = GetAccounting();
    EXPECT_GT(stopped.blocksCopied, 0u);
    EXPECT_LT(stopped.blocksCopied, kMonthBlocks);
    // The transfer under way completed: the count ends on a transfer boundary
    // (64 blocks, or what is left up to the partition's end).
    uint64_t boundary = 0;
    uint32_t start = 0;
    while (boundary < stopped.blocksCopied) {
        const uint32_t n = std::min<uint32_t>(64, kPartBlocks - start);
        boundary += n;
        start = start + n >= kPartBlocks ? 0 : start + n;
    }
    EXPECT_EQ(boundary, stopped.blocksCopied);
    if (stopped.blocksCopied < kPartBlocks) {
        ExpectCopied({{0, static_cast<uint32_t>(stopped.blocksCopied)}});
    }

    // The flag stays set: a later thread ends before copying.
    RunToEnd();
    EXPECT_EQ(GetAccounting().blocksCopied, stopped.blocksCopied);
}

TEST_F(WritePatrol, SecondStartWhileRunningIsRefused) {
    PutAccounting({kWritePatrolSignature, 0, first_});
    ASSERT_EQ(StartWritePatrolThread(), 0);
    EXPECT_EQ(StartWritePatrolThread(), 1);
    StopWritePatrolThread();
    EXPECT_EQ(Ends(), 1u);
}

// Child of the restart test below: a process whose patrol is stopped after it copied.
TEST(WritePatrolChild, DISABLED_RunUntilStopped) {
    vd_test::SetSystemDate("2033-01-01\n");
    const uint64_t before = GetAccounting().blocksCopied;
    ASSERT_EQ(StartWritePatrolThread(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (GetAccounting().blocksCopied == before) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "patrol never copied";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    StopWritePatrolThread();
}

// A process stopped mid-run; the next process goes on from the persisted count.
TEST_F(WritePatrol, NextProcessResumesWhereTheStoppedOneEnded) {
    // 18 years on, only the lifetime quota bounds the run; the copy starts at block 660.
    PutAccounting({kWritePatrolSignature, kLifetimeBlocks - 900, kWritePatrolClockThreshold});
    std::string out;
    // The child pauses as long as a unit between its 15 transfers, so that it
    // stops the patrol mid-run however slowly it is scheduled.
    const char* scale = std::getenv("QEL_TIME_SCALE");
    ASSERT_NE(scale, nullptr) << "this executable's tests run with short waits";
    const std::string shortWaits = scale;
    ASSERT_EQ(::setenv("QEL_TIME_SCALE", "1", 1), 0);
    const bool ran = vd_test::RunChildTest("WritePatrolChild.DISABLED_RunUntilStopped", &out);
    ASSERT_EQ(::setenv("QEL_TIME_SCALE", shortWaits.c_str(), 1), 0);
    ASSERT_TRUE(ran) << out;
    const uint64_t stopped = GetAccounting().blocksCopied;
    ASSERT_GT(stopped, kLifetimeBlocks - 900);
    ASSERT_LT(stopped, kLifetimeBlocks) << "the child was not stopped mid-run";

    vd_test::SetSystemDate("2033-01-01\n");
    RunToEnd();
    EXPECT_EQ(GetAccounting().blocksCopied, kLifetimeBlocks);
    ExpectCopied({{660, 340}, {0, 560}});
}

// Child of the traced test below: one patrol run in its own process.
TEST_F(WritePatrol, DISABLED_RunOnce) {
    RunToEnd();
}

TEST_F(WritePatrol, FailedAccountingWriteStopsThePatrol) {
    const Accounting ready{kWritePatrolSignature, kMonthBlocks - 300, first_};
    PutAccounting(ready);
    std::string out;
    // Every write to "/dev/hd0" fails in the child; the partitions stay writable.
    ASSERT_TRUE(vd_test::RunTracedTest(
        "WritePatrol.DISABLED_RunOnce",
        {"-P", "/dev/hd0", "-e", "trace=pwrite64", "-e", "inject=pwrite64:error=EIO"},
        "/tmp/patrol_trace.txt", &out))
        << out;
    // The first transfer (12 blocks up to the partition's end) went through, then it stopped.
    ExpectCopied({{988, 12}});
    const Accounting a = GetAccounting();
    EXPECT_EQ(a.blocksCopied, ready.blocksCopied);
    const std::vector<uint8_t> log = vd_test::ReadAll("/run/qel/unit.log");
    EXPECT_NE(std::string(log.begin(), log.end())
                  .find("Failed to write the accounting block, write patrol stopped"),
              std::string::npos);
}

}  // namespace
