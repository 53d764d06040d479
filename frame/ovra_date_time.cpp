#include <cstdint>

#include "frame/ovra_update_check_date.h"

namespace {

// The unit's clock has no time zone and no summer time: a date is a count of
// whole days since 1970-01-01 plus the time of day, on the proleptic Gregorian
// calendar.
int64_t DaysSinceEpoch(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool IsLeapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The first year of the unit's clock; the fresh record's 1900 lies before it.
constexpr unsigned kFirstYear = 1970;

}  // namespace

bool OVRA_SystemDateToTime(const OVRA_SystemDate& when, std::time_t* out) {
    if (when.year < kFirstYear || when.month < 1 || when.month > 12 || when.day < 1 ||
        when.day > DaysInMonth(when.year, when.month) || when.hour > 23 || when.minute > 59 ||
        when.second > 60) {
        return false;
    }
    const int64_t days = DaysSinceEpoch(when.year, when.month, when.day);
    *out =
        static_cast<std::time_t>(days * 86400 + when.hour * 3600 + when.minute * 60 + when.second);
    return true;
}
