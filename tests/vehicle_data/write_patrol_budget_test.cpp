#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tests/common/test_files.h"
#include "tests/platform/unitroot_support.h"
#include "tests/vehicle_data/frame_services_support.h"
#include "vehicle_data/write_patrol_budget.h"

namespace {

struct ClassCase {
    uint64_t gib;
    int sizeClass;
};

TEST(WritePatrolBudget, SizeClassOfTheFlashDevice) {
    // The cases sit at the edges of each accepted range: 5 to 8, 11 to 16, 25 to 32 and 55 to 64
    // GiB. Sizes in the gaps between them give -1 and are not rounded to a neighbour.
    const ClassCase cases[] = {{4, -1},  {5, 8},   {6, 8},   {8, 8},   {9, -1},  {10, -1},
                               {11, 16}, {16, 16}, {20, -1}, {25, 32}, {32, 32}, {33, -1},
                               {55, 64}, {64, 64}, {65, -1}, {128, -1}};
    for (const ClassCase& c : cases) {
        // One GiB is 2^20 KB, hence the shift.
        EXPECT_EQ(ovra_size_class_of_kb(c.gib << 20), c.sizeClass) << c.gib << " GiB";
    }
    // Whole GiB count: 8 GiB less 1 KB is still class 8, 9 GiB less 1 KB too.
    EXPECT_EQ(ovra_size_class_of_kb((9ull << 20) - 1), 8);
}

struct QuotaCase {
    int sizeClass;
    uint64_t monthlyKb;
    uint64_t lifetimeKb;
};

TEST(WritePatrolBudget, QuotasOfEachClass) {
    // Values are in KB: class 8 gets 256 MiB a month and 30 GiB in all. Each class doubles the one
    // before, and the lifetime quota is 120 monthly quotas throughout.
    const QuotaCase cases[] = {{8, 262144, 31457280},
                               {16, 524288, 62914560},
                               {32, 1048576, 125829120},
                               {64, 2097152, 251658240}};
    for (const QuotaCase& c : cases) {
        ASSERT_EQ(ovra_set_quotas_for_class(c.sizeClass), 0);
        EXPECT_EQ(g_monthlyquota, c.monthlyKb) << c.sizeClass;
        EXPECT_EQ(g_lifetimequota, c.lifetimeKb) << c.sizeClass;
        EXPECT_EQ(g_writegranularity, 32u) << c.sizeClass;
    }
    EXPECT_EQ(ovra_set_quotas_for_class(-1), -1);
    EXPECT_EQ(ovra_set_quotas_for_class(12), -1);
}

struct BudgetCase {
    int sizeClass;
    int32_t months;
    uint64_t blocksCopied;
    int64_t remaining;  // min(months x monthly, lifetime) - copied, in blocks
};

TEST(WritePatrolBudget, TotalStaysWithinMonthlyAndLifetimeBudgets) {
    // Quotas are in KB but budgets in blocks of half a KB, so a month of class 8 is 524288 blocks.
    // At 130 months the product 68157440 is cut to 62914560 before the copied blocks are
    // subtracted. In the last case 828 * 4194304 is 3472883712, too large for a signed 32-bit
    // integer.
    const BudgetCase cases[] = {
        {8, 3, 0, 1572864},                       // 3 x 256 MiB
        {8, 1, 524288, 0},                        // the month's budget is used
        {8, 1, 524000, 288},                      //
        {8, 2, 600000, 448576},                   // a second month adds its quota
        {8, 0, 0, 0},                             // nothing before 30 days
        {8, -5, 0, 0},                            // a clock set back
        {8, 200, 0, 62914560},                    // lifetime bounds the total
        {8, 200, 62914460, 100},                  // just below the lifetime quota
        {8, 200, 62914560, 0},                    // lifetime quota reached
        {8, 130, 20000000, 62914560 - 20000000},  // total, not the rest, against the lifetime
        {8, 2, 2000000, 1048576 - 2000000},       // more copied than due: negative
        {64, 100, 0, 419430400},                  // 100 x 2 GiB
        {64, 121, 0, 503316480},                  // 240 GiB lifetime
        {64, 828, 503316479, 1},                  // the longest count of months
    };
    for (const BudgetCase& c : cases) {
        ASSERT_EQ(ovra_set_quotas_for_class(c.sizeClass), 0);
        EXPECT_EQ(GetRemainingBlocksToBeCopied(c.months, c.blocksCopied), c.remaining)
            << "class " << c.sizeClass << ", " << c.months << " months, " << c.blocksCopied
            << " copied";
    }
}

TEST(WritePatrolBudget, MonthsAreWhole30DayPeriods) {
    const uint32_t first = 1500000000u;
    EXPECT_EQ(ovra_months_between(first, first), 0);
    // A month is 30 * 86400 = 2592000 seconds, and one second less still counts as none.
    EXPECT_EQ(ovra_months_between(first + 2591999u, first), 0);
    EXPECT_EQ(ovra_months_between(first + 2592000u, first), 1);
    EXPECT_EQ(ovra_months_between(first + 3u * 2592000u + 5u, first), 3);
    EXPECT_EQ(ovra_months_between(first - 2592000u, first), -1);
    // A time of 0 is what ConvertCurrentTimeTo_time_t returns on failure. It lies far before the
    // first date, so the months are negative and the budget becomes 0.
    EXPECT_LT(ovra_months_between(0, first), 0) << "a failed clock read copies nothing";
}

TEST(WritePatrolBudget, UnitConversionsAndWrap) {
    EXPECT_EQ(ovra_kb_to_blocks(32), 64u);
    // Halving drops the remainder toward zero: 65 blocks give 32 KB, and -3 gives -1, not -2.
    EXPECT_EQ(ovra_blocks_to_kb(65), 32);
    EXPECT_EQ(ovra_blocks_to_kb(-3), -1);
    EXPECT_EQ(ovra_wrap_block_index(960, 1000), 960u);
    EXPECT_EQ(ovra_wrap_block_index(1000, 1000), 0u);
    EXPECT_EQ(ovra_wrap_block_index(2500, 1000), 500u);
}

// Midnight, local time, of a date.
uint32_t LocalMidnight(int year, int month, int day) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // Lets mktime work out whether daylight saving time applies on that date.
    t.tm_isdst = -1;
    return static_cast<uint32_t>(std::mktime(&t));
}

TEST(WritePatrolBudget, CurrentTimeIsTheDateToolsDayAtTheTimeOfDay) {
    vd_test::SetSystemDate("2024-02-05\n");
    const uint32_t t = ConvertCurrentTimeTo_time_t();
    const uint32_t midnight = LocalMidnight(2024, 2, 5);
    EXPECT_GE(t, midnight);
    // 90000 seconds are 25 hours, the length of a day on which the clocks go back.
    EXPECT_LT(t, midnight + 90000u);

    // Each text lacks a part of the date or has a non-digit in it; all must give 0, never a date
    // built from the readable parts.
    for (const char* bad : {"", "\n", "2024-02\n", "2024--05\n", "20x4-02-05\n", "-02-05\n"}) {
        vd_test::SetSystemDate(bad);
        EXPECT_EQ(ConvertCurrentTimeTo_time_t(), 0u) << "'" << bad << "'";
    }
}

TEST(WritePatrolBudget, UnitFlashDeviceIsClass8) {
    QUARV_REQUIRE_UNITROOT();
    ASSERT_TRUE(qel_test::RestoreUnitFlash());
    EXPECT_EQ(ReadPartSizeTypeLocal(), 8);
    EXPECT_EQ(SetWritePatrolQuotas(), 0);
    // The quotas are shared by all tests in the process, so this value confirms that
    // SetWritePatrolQuotas stored those of class 8.
    EXPECT_EQ(g_monthlyquota, 262144u);
}

}  // namespace
