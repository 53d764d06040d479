// Budgets of the NAND write patrol: the size class of the raw flash device,
// its monthly and lifetime quotas and the arithmetic of the remaining budget.
#pragma once

#include <cstdint>

// Quotas of the current run, in KB (1024 bytes), set by SetWritePatrolQuotas.
extern uint64_t g_monthlyquota;
extern uint64_t g_lifetimequota;
extern uint64_t g_writegranularity;

// A clock not later than this (2015-01-01 00:00:50 UTC) counts as not set.
inline constexpr uint32_t kWritePatrolClockThreshold = 1420070450u;
inline constexpr uint32_t kWritePatrolSecondsPerMonth = 2592000u;  // 30 days

uint64_t ovra_kb_to_blocks(uint64_t kb);
int64_t ovra_blocks_to_kb(int64_t blocks);
// a when a < n, else a mod n (n > 0).
uint32_t ovra_wrap_block_index(uint32_t a, uint32_t n);

// Size class (8, 16, 32, 64) of a device of `kb` KB; -1 when it has none.
int ovra_size_class_of_kb(uint64_t kb);
// Size class of "/dev/hd0"; -1 when unknown or its size can't be read.
int ReadPartSizeTypeLocal();
// Sets the three quotas for a size class: 0, or -1 for an unknown class.
int ovra_set_quotas_for_class(int sizeClass);
// Sets the quotas from the size class of "/dev/hd0": 0, or -1.
int SetWritePatrolQuotas();

// Today's date of the date tool with the current local time of day, in
// seconds since 1970; 0 when the date can't be read or converted.
uint32_t ConvertCurrentTimeTo_time_t();
// Whole 30-day months from `firstStartTime` to `now` (negative when now is earlier).
int32_t ovra_months_between(uint32_t now, uint32_t firstStartTime);
// Whole months from `firstStartTime` to the current time.
int32_t GetNoOfMonths(uint32_t firstStartTime);

// Blocks still allowed: min(months x monthly quota, lifetime quota) minus the
// blocks copied so far; zero or negative when nothing is due.
int64_t GetRemainingBlocksToBeCopied(int32_t months, uint64_t blocksCopied);
