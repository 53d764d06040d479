#include <cstdint>
#include <limits>

#include "frame/ovra_update_check_date.h"

bool OVRA_SystemDateToTime(const OVRA_SystemDate& when, std::time_t* out) {
    std::tm tm{};
    tm.tm_year = when.year - 1900;
    tm.tm_mon = when.month - 1;
    tm.tm_mday = when.day;
    tm.tm_hour = when.hour;
    tm.tm_min = when.minute;
    tm.tm_sec = when.second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) ||
        t < static_cast<std::time_t>(std::numeric_limits<int32_t>::min()) ||
        t > static_cast<std::time_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    *out = t;
    return true;
}
