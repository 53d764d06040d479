/*
 * Decides whether a day lies between a start day and an end day, all three given as text. Each
 * text goes through one strict parser that checks the shape first and the calendar second, and
 * fills its result only on success. The window check then compares the days as tuples and answers
 * 0 or -2, so an unreadable day and a day outside the window give the caller the same result.
 */
#include "install/checks/date_window.h"

#include <tuple>

#include "platform/kxlog.h"

namespace {

// Checks no bounds: the caller must have made sure that pos + count stays within the text. A sign
// or a space is refused like a letter, and out is written only on success.
bool ReadDigits(const std::string& text, size_t pos, size_t count, int& out) {
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

// The month must already be 1 to 12, as it indexes the table. February has 29 days in 2000 and 28
// in 1900.
int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

std::tuple<int, int, int> Key(const OVRA_Date& d) {
    return std::make_tuple(d.year, d.month, d.day);
}

}  // namespace

bool OVRA_ParseDate(const std::string& text, OVRA_Date& out) {
    OVRA_Date d{0, 0, 0};
    // The length is tested first, so the fixed positions read after it exist.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !ReadDigits(text, 0, 4, d.year) ||
        !ReadDigits(text, 5, 2, d.month) || !ReadDigits(text, 8, 2, d.day)) {
        return false;
    }
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysInMonth(d.year, d.month)) {
        return false;
    }
    out = d;
    return true;
}

int OVRA_CheckDateWindow(const std::string& start, const std::string& today,
                         const std::string& end) {
    OVRA_Date a{0, 0, 0};
    OVRA_Date s{0, 0, 0};
    OVRA_Date b{0, 0, 0};
    // All three are read, so that the log shows each of them.
    const bool startValid = OVRA_ParseDate(start, a);
    const bool todayValid = OVRA_ParseDate(today, s);
    const bool endValid = OVRA_ParseDate(end, b);
    // A day that failed to parse shows here as 0 0 0, because the parser leaves its output alone
    // on failure.
    KXLOG_INFO("Start date is %d %d %d", a.day, a.month, a.year);
    KXLOG_INFO("System date is %d %d %d", s.day, s.month, s.year);
    KXLOG_INFO("End date is %d %d %d", b.day, b.month, b.year);
    if (!startValid || !todayValid || !endValid) {
        // A window that can't be read bounds nothing safely: the package is refused.
        KXLOG_ERR("Date is invalid");
        return -2;
    }
    // Tuples compare year first, then month, then day. A start later than the end admits no day.
    if (Key(a) <= Key(s) && Key(s) <= Key(b)) {
        KXLOG_INFO("Provided date is in range");
        return 0;
    }
    KXLOG_ERR("date not in range");
    return -2;
}
