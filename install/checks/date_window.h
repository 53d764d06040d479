// The validity window of a package: the "Start Date" and "End Date" of its
// Version.inf, each a day written YYYY-MM-DD, both included.
#pragma once

#include <string>

struct OVRA_Date {
    int year;
    int month;
    int day;
};

// Reads a day written exactly YYYY-MM-DD (four, two and two digits joined by
// hyphens) that exists in the calendar; false for anything else.
bool OVRA_ParseDate(const std::string& text, OVRA_Date& out);

// 0 when start <= today <= end, compared as (year, month, day); -2 when today
// lies outside or any of the three is not a valid day.
int OVRA_CheckDateWindow(const std::string& start, const std::string& today,
                         const std::string& end);
