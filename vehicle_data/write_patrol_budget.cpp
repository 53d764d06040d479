/*
 * Works out how many blocks the patrol may still copy. The device size selects a size class, the
 * class sets the quota globals, and GetRemainingBlocksToBeCopied combines these with the months
 * elapsed and the blocks already copied. SetWritePatrolQuotas must therefore succeed first. Quotas
 * are kept in KB while progress is counted in 512-byte blocks, so values are converted before they
 * are compared.
 */
#include "vehicle_data/write_patrol_budget.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/blockdev.h"
#include "platform/kxlog.h"
#include "platform/unique_fd.h"
#include "vehicle_data/frame_services.h"

// Until a size class is set these are 0, which allows no blocks at all.
uint64_t g_monthlyquota = 0;
uint64_t g_lifetimequota = 0;
uint64_t g_writegranularity = 0;

namespace {

constexpr const char* kFlashDevice = "/dev/hd0";

// Both bounds are inclusive and in whole GiB. Sizes between the rows, such as 9 or 20 GiB, have no
// class and get no patrol. For class 8 the lifetime quota is 262144 x 120 = 31457280 KB, or
// 62914560 blocks.
struct SizeClassRow {
    uint64_t minGiB;
    uint64_t maxGiB;
    int sizeClass;
    uint64_t monthlyKb;
};

// The lifetime quota is 120 monthly quotas; every class writes 32 KB at a time.
constexpr SizeClassRow kSizeClasses[] = {
    {5, 8, 8, 262144},
    {11, 16, 16, 524288},
    {25, 32, 32, 1048576},
    {55, 64, 64, 2097152},
};
constexpr uint64_t kLifetimeMonths = 120;
constexpr uint64_t kGranularityKb = 32;

// A decimal field of the date text; false when it holds anything else.
bool ParseField(const std::string& text, long* value) {
    // Four digits at most keep strtol far from overflow. Signs and spaces are refused, while
    // leading zeros are fine: "08" gives 8 in base 10.
    if (text.empty() || text.size() > 4) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    *value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

uint64_t ovra_kb_to_blocks(uint64_t kb) {
    return kb * 2;
}

int64_t ovra_blocks_to_kb(int64_t blocks) {
    // Rounds toward zero, so an odd block is lost: 3 blocks give 1 KB.
    return blocks / 2;
}

uint32_t ovra_wrap_block_index(uint32_t a, uint32_t n) {
    return a < n ? a : a % n;
}

int ovra_size_class_of_kb(uint64_t kb) {
    // KB to whole GiB, rounded down: 7700000 KB gives 7 and so class 8.
    const uint64_t gib = kb >> 20;
    for (const SizeClassRow& row : kSizeClasses) {
        if (gib >= row.minGiB && gib <= row.maxGiB) {
            return row.sizeClass;
        }
    }
    return -1;
}

int ReadPartSizeTypeLocal() {
    qel::UniqueFd fd(::open(kFlashDevice, O_RDONLY | O_CLOEXEC));
    uint64_t bytes = 0;
    // The size, not the allocated blocks: the flash device may be a sparse file.
    if (!fd.Valid() || qel::DeviceBytes(fd.Get(), &bytes) != 0) {
        return -1;
    }
    const uint64_t sizeInKb = (bytes / 512) / 2;
    KXLOG_INFO("sizeInKB: %llu KB\n", static_cast<unsigned long long>(sizeInKb));
    return ovra_size_class_of_kb(sizeInKb);
}

// An unknown class leaves the quotas as they were, so callers must check the result.
int ovra_set_quotas_for_class(int sizeClass) {
    for (const SizeClassRow& row : kSizeClasses) {
        if (row.sizeClass == sizeClass) {
            g_monthlyquota = row.monthlyKb;
            g_lifetimequota = row.monthlyKb * kLifetimeMonths;
            g_writegranularity = kGranularityKb;
            return 0;
        }
    }
    return -1;
}

int SetWritePatrolQuotas() {
    // A failed size read arrives as -1, which matches no row and so fails here too.
    return ovra_set_quotas_for_class(ReadPartSizeTypeLocal());
}

// Takes year, month and day from the text of OVRA_GetSystemDate and the time of day from the
// system clock. The text is split at its first two dashes and ends at a newline, if there is one:
// "2024-03-07" gives 2024, 3 and 7.
uint32_t ConvertCurrentTimeTo_time_t() {
    const std::string date = OVRA_GetSystemDate();
    // A missing dash makes the later positions npos as well, and the checks below then skip substr
    // and leave that field invalid.
    const size_t dash1 = date.find('-');
    const size_t dash2 = dash1 == std::string::npos ? dash1 : date.find('-', dash1 + 1);
    const size_t end = dash2 == std::string::npos ? dash2 : date.find('\n', dash2 + 1);
    long year = 0;
    long month = 0;
    long day = 0;
    const bool haveYear = dash1 != std::string::npos && ParseField(date.substr(0, dash1), &year);
    const bool haveMonth =
        dash2 != std::string::npos && ParseField(date.substr(dash1 + 1, dash2 - dash1 - 1), &month);
    const bool haveDay =
        dash2 != std::string::npos &&
        ParseField(
            date.substr(dash2 + 1, end == std::string::npos ? std::string::npos : end - dash2 - 1),
            &day);
    const time_t now = std::time(nullptr);
    // Filled from the clock first, as its hour, minute, second and daylight-saving flag stay in
    // use when the date fields are replaced.
    struct tm timeinfo;
    struct tm* local = localtime_r(&now, &timeinfo);
    if (local == nullptr || !haveYear || !haveMonth || !haveDay) {
        KXLOG_ERR(
            "Failed to convert current time, one or more data values(timeinfo(%p), year(%p), "
            "month(%p), day(%p)) are Invalid!",
            static_cast<void*>(local), haveYear ? static_cast<void*>(&year) : nullptr,
            haveMonth ? static_cast<void*>(&month) : nullptr,
            haveDay ? static_cast<void*>(&day) : nullptr);
        return 0;
    }
    KXLOG_INFO("year = %d, month = %d, day = %d", static_cast<int>(year), static_cast<int>(month),
               static_cast<int>(day));
    timeinfo.tm_year = static_cast<int>(year) - 1900;
    timeinfo.tm_mon = static_cast<int>(month) - 1;
    timeinfo.tm_mday = static_cast<int>(day);
    const time_t t = std::mktime(&timeinfo);
    // Catches the -1 of a failed mktime, dates before 1970 and dates too late for 32 bits. Callers
    // see 0, which lies below the clock threshold.
    if (t < 0 || static_cast<uint64_t>(t) > UINT32_MAX) {
        KXLOG_ERR(
            "Failed to convert current time, one or more data values(timeinfo(%p), year(%p), "
            "month(%p), day(%p)) are Invalid!",
            nullptr, static_cast<void*>(&year), static_cast<void*>(&month),
            static_cast<void*>(&day));
        return 0;
    }
    KXLOG_INFO("Time in time_t = %u", static_cast<unsigned>(t));
    return static_cast<uint32_t>(t);
}

int32_t ovra_months_between(uint32_t now, uint32_t firstStartTime) {
    // Signed 64-bit, because an unsigned difference would wrap to a huge age when the clock is
    // behind the start. The division drops part months: 75 days are 6480000 seconds and give 2.
    const int64_t seconds = static_cast<int64_t>(now) - static_cast<int64_t>(firstStartTime);
    const int32_t months = static_cast<int32_t>(seconds / kWritePatrolSecondsPerMonth);
    KXLOG_INFO("noOfMonths = %d\n", months);
    return months;
}

int32_t GetNoOfMonths(uint32_t firstStartTime) {
    return ovra_months_between(ConvertCurrentTimeTo_time_t(), firstStartTime);
}

// Months without a patrol carry over, since the allowance grows with the age and not with the
// runs. For class 8 after 3 months with 1000000 blocks copied: 786432 KB are 1572864 blocks, so
// 572864 remain. From month 120 on the lifetime quota is the limit.
int64_t GetRemainingBlocksToBeCopied(int32_t months, uint64_t blocksCopied) {
    // The total ever copied stays within both budgets; the lifetime quota
    // bounds the total, not what is left of the monthly budget.
    const int64_t monthsDue = months > 0 ? months : 0;
    int64_t allowedKb = monthsDue * static_cast<int64_t>(g_monthlyquota);
    if (allowedKb > static_cast<int64_t>(g_lifetimequota)) {
        allowedKb = static_cast<int64_t>(g_lifetimequota);
    }
    // Subtracted as signed values, so a total above the allowance gives a negative result instead
    // of wrapping.
    const int64_t remaining =
        static_cast<int64_t>(ovra_kb_to_blocks(static_cast<uint64_t>(allowedKb))) -
        static_cast<int64_t>(blocksCopied);
    KXLOG_INFO("remainingKBToBeCopied: %lld\n",
               static_cast<long long>(ovra_blocks_to_kb(remaining)));
    return remaining;
}
