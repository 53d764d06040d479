// The validity window of a package, as (year, month, day) from start to end, both days included.
#include "install/checks/date_window.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kxlog.h"

namespace {

struct WindowCase {
    const char* start;
    const char* today;
    const char* end;
    int result;
};

TEST(DateWindow, BoundaryDaysAreInside) {
    const WindowCase cases[] = {
        // One day.
        {"2024-03-10", "2024-03-10", "2024-03-10", 0},
        {"2024-03-10", "2024-03-09", "2024-03-10", -2},
        {"2024-03-10", "2024-03-11", "2024-03-10", -2},
        // Several months of one year: the first and last days belong to the window.
        {"2024-03-10", "2024-03-09", "2024-05-20", -2},
        {"2024-03-10", "2024-03-10", "2024-05-20", 0},
        {"2024-03-10", "2024-03-11", "2024-05-20", 0},
        {"2024-03-10", "2024-04-01", "2024-05-20", 0},
        {"2024-03-10", "2024-05-19", "2024-05-20", 0},
        {"2024-03-10", "2024-05-20", "2024-05-20", 0},
        {"2024-03-10", "2024-05-21", "2024-05-20", -2},
        // Several years: the whole first and last months belong to the window too.
        {"2023-11-15", "2023-11-14", "2025-02-01", -2},
        {"2023-11-15", "2023-11-15", "2025-02-01", 0},
        {"2023-11-15", "2023-11-30", "2025-02-01", 0},
        {"2023-11-15", "2023-12-01", "2025-02-01", 0},
        {"2023-11-15", "2024-01-01", "2025-02-01", 0},
        {"2023-11-15", "2025-01-31", "2025-02-01", 0},
        {"2023-11-15", "2025-02-01", "2025-02-01", 0},
        {"2023-11-15", "2025-02-02", "2025-02-01", -2},
        // A later day of an earlier month, an earlier day of a later month.
        {"2024-03-10", "2024-02-28", "2024-05-20", -2},
        {"2024-03-10", "2024-06-01", "2024-05-20", -2},
        {"2023-11-15", "2023-10-31", "2025-02-01", -2},
        {"2023-11-15", "2025-03-01", "2025-02-01", -2},
        // Years alone decide.
        {"2020-06-15", "2022-01-01", "2024-06-15", 0},
        {"2020-06-15", "2019-12-31", "2024-06-15", -2},
        {"2020-06-15", "2025-01-01", "2024-06-15", -2},
        // Start after end: no day is inside.
        {"2024-05-20", "2024-04-01", "2024-03-10", -2},
        // A leap day.
        {"2024-02-29", "2024-02-29", "2024-02-29", 0},
    };
    for (const WindowCase& c : cases) {
        EXPECT_EQ(OVRA_CheckDateWindow(c.start, c.today, c.end), c.result)
            << c.start << " <= " << c.today << " <= " << c.end;
    }
}

TEST(DateWindow, InvalidDatesRefuse) {
    const char* kGood = "2024-03-10";
    const char* invalid[] = {
        "",           "2024-3-10",   "2024-03-1",   "24-03-10",     "2024/03/10",
        "20240310",   "2024-03-10 ", " 2024-03-10", "2024-03-10\n", "2024-03-1a",
        "+024-03-10", "2024--3-10",  "2024-00-10",  "2024-13-01",   "2024-03-00",
        "2024-04-31", "2023-02-29",  "1900-02-29",  "2024-03-32",   "9999-99-99",
    };
    for (const char* bad : invalid) {
        OVRA_Date d{};
        EXPECT_FALSE(OVRA_ParseDate(bad, d)) << "'" << bad << "'";
        // Wherever it stands, a date that is no day refuses the package.
        EXPECT_EQ(OVRA_CheckDateWindow(bad, kGood, "2030-01-01"), -2) << bad;
        EXPECT_EQ(OVRA_CheckDateWindow("2020-01-01", bad, "2030-01-01"), -2) << bad;
        EXPECT_EQ(OVRA_CheckDateWindow("2020-01-01", kGood, bad), -2) << bad;
    }
}

TEST(DateWindow, ReadsValidDays) {
    const struct {
        const char* text;
        OVRA_Date date;
    } cases[] = {
        {"2024-03-10", {2024, 3, 10}},
        {"2000-02-29", {2000, 2, 29}},
        {"1999-12-31", {1999, 12, 31}},
        {"0001-01-01", {1, 1, 1}},
    };
    for (const auto& c : cases) {
        OVRA_Date d{};
        ASSERT_TRUE(OVRA_ParseDate(c.text, d)) << c.text;
        EXPECT_EQ(d.year, c.date.year);
        EXPECT_EQ(d.month, c.date.month);
        EXPECT_EQ(d.day, c.date.day);
    }
}

TEST(DateWindow, LogsTheDaysAndTheVerdict) {
    {
        qel::LogCapture log;
        EXPECT_EQ(OVRA_CheckDateWindow("2024-03-10", "2024-04-02", "2024-05-20"), 0);
        EXPECT_TRUE(log.Contains("Start date is 10 3 2024"));
        EXPECT_TRUE(log.Contains("System date is 2 4 2024"));
        EXPECT_TRUE(log.Contains("End date is 20 5 2024"));
        EXPECT_TRUE(log.Contains("Provided date is in range"));
    }
    {
        qel::LogCapture log;
        EXPECT_EQ(OVRA_CheckDateWindow("2024-03-10", "2024-05-21", "2024-05-20"), -2);
        EXPECT_TRUE(log.Contains("date not in range"));
    }
    {
        qel::LogCapture log;
        EXPECT_EQ(OVRA_CheckDateWindow("2024-03-10", "2024-04-31", "2024-05-20"), -2);
        EXPECT_TRUE(log.Contains("Date is invalid"));
        EXPECT_FALSE(log.Contains("Provided date is in range"));
    }
}

}  // namespace
