/*
 * Checks small helpers one by one: a random index, hex text made from response bytes, default
 * resets of two id pairs, the VIN check and the conversion of date records to time_t. The tests
 * have no fixture. Those that depend on process-wide state set it themselves: the id test fills
 * both global pairs first, and the last date test switches the time zone and puts it back on
 * leaving.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_main_handlers.h"
#include "frame/ovra_small_services.h"
#include "frame/ovra_update_check_date.h"

namespace {

TEST(CcpuKeyTest, IndexStaysBelowSevenOnEveryThread) {
    std::vector<std::thread> threads;
    // The vector has its full size before a thread starts, so the references stay valid, and as a
    // thread fills its own set no lock is needed.
    std::vector<std::set<uint32_t>> seen(4);
    for (auto& s : seen) {
        threads.emplace_back([&s] {
            for (int i = 0; i < 2000; ++i) {
                s.insert(OVRA_GenRandCCPUKey());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& s : seen) {
        // The last element of the ordered set is the largest index seen.
        EXPECT_LE(*s.rbegin(), 6u);
        // Seven different values up to 6 means that 0 to 6 all came up. With 2000 even draws,
        // missing one is practically impossible.
        EXPECT_EQ(s.size(), 7u);  // calls in one second still differ
    }
}

TEST(ObDataTest, DataBytesAfterTheHeaderAsLowerCaseHex) {
    // The first three bytes are the header, so five bytes leave two of data, and 0x0A keeps its
    // leading zero.
    const uint8_t response[] = {0x62, 0xF1, 0x88, 0x0A, 0xFF};
    EXPECT_EQ(OVRA_GetStrfrmOBdata(response, 5), "0aff");
    std::string out = "old";
    // This overload replaces the old text instead of appending to it.
    OVRA_GetStrfrmOBdata(out, response, 5);
    EXPECT_EQ(out, "0aff");
    OVRA_GetStrfrmOBdata(out, response, 3);
    EXPECT_EQ(out, "");
    // A length below the header's three bytes gives an empty string too.
    EXPECT_EQ(OVRA_GetStrfrmOBdata(response, 0), "");
}

TEST(LumoPIdsTest, DefaultsResetTheChosenPairOnly) {
    g_LumpIDs = {7, 9};
    g_LumpStatusIDs = {8, 10};
    // Argument 1 picks g_LumpStatusIDs and 0 picks g_LumpIDs; the odd start values show which pair
    // was left alone.
    OVRA_SetDefaultLumoPMIDSID(1);
    EXPECT_EQ(g_LumpStatusIDs.module_id, 0u);
    EXPECT_EQ(g_LumpStatusIDs.server_id, 2u);
    EXPECT_EQ(g_LumpIDs.module_id, 7u);
    OVRA_SetDefaultLumoPMIDSID(0);
    EXPECT_EQ(g_LumpIDs.module_id, 0u);
    EXPECT_EQ(g_LumpIDs.server_id, 2u);
}

TEST(VinTest, OnlySeventeenVinCharactersAreAccepted) {
    struct Case {
        const char* text;
        uint32_t length;
        bool valid;
    };
    // The length may count the terminator or not, so 18 and 17 both pass for 17 characters.
    // Sixteen characters with length 17 fail: the length alone doesn't decide.
    const Case cases[] = {
        {"1HGCM82633A004352", 18, true},   {"1HGCM82633A004352", 17, true},
        {"WVWZZZ1JZXW000001", 18, true},   {"1HGCM82633A00435", 17, false},  // 16 characters
        {"1HGCM82633A0043521", 18, false},                                   // 18 characters
        {"1HGCM82633A00435I", 18, false},  // I is no VIN character
        {"1hgcm82633a004352", 18, false},  // lower case
        {"../../../etc/pass", 18, false},  // path characters
        {"1HGCM82633A00 352", 18, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OVRA_IsValidVin(c.text, c.length), c.valid) << c.text;
    }
    EXPECT_FALSE(OVRA_IsValidVin(nullptr, 18));
}

TEST(DateTimeTest, FreshDateRecordIsNoValidDate) {
    std::time_t t = 0;
    EXPECT_FALSE(OVRA_SystemDateToTime(OVRA_SystemDate(), &t));
    OVRA_SystemDate d;
    d.year = 2017;
    d.month = 3;
    d.day = 5;
    d.hour = 9;
    d.minute = 7;
    d.second = 2;
    ASSERT_TRUE(OVRA_SystemDateToTime(d, &t));
    std::tm back{};
    gmtime_r(&t, &back);
    // tm_year counts from 1900, so 2017 reads 117.
    EXPECT_EQ(back.tm_year, 117);
    EXPECT_EQ(back.tm_mday, 5);
    EXPECT_EQ(back.tm_hour, 9);
    d.month = 2;
    d.day = 29;  // 2017 is no leap year
    EXPECT_FALSE(OVRA_SystemDateToTime(d, &t));
}

// The unit's dates know no time zone and no summer time, and go on after 2038.
TEST(DateTimeTest, DatesAreCalendarTimesWithoutSummerTime) {
    // Puts the process into a zone with summer time and restores TZ in the destructor. The old
    // value is copied because setenv() may invalidate the pointer from getenv().
    struct Zone {
        std::string kept;
        bool had;
        Zone() : had(std::getenv("TZ") != nullptr) {
            if (had) {
                kept = std::getenv("TZ");
            }
            setenv("TZ", "Europe/Berlin", 1);
            tzset();
        }
        ~Zone() {
            if (had) {
                setenv("TZ", kept.c_str(), 1);
            } else {
                unsetenv("TZ");
            }
            tzset();
        }
    } zone;
    auto at = [](uint16_t year, uint8_t month, uint8_t day, uint8_t hour) {
        OVRA_SystemDate d;
        d.year = year;
        d.month = month;
        d.day = day;
        d.hour = hour;
        std::time_t t = 0;
        EXPECT_TRUE(OVRA_SystemDateToTime(d, &t)) << year << "-" << int(month) << "-" << int(day);
        return static_cast<int64_t>(t);
    };
    // Noon to noon across the spring change of the zone: still a whole day.
    EXPECT_EQ(at(2026, 3, 29, 12) - at(2026, 3, 28, 12), 86400);
    // A conversion in local time would give 90000 seconds here, as that day has 25 hours, and
    // 82800 across the spring change.
    EXPECT_EQ(at(2026, 10, 25, 12) - at(2026, 10, 24, 12), 86400);
    EXPECT_EQ(at(1970, 1, 1, 0), 0);
    // A signed 32-bit time ends at 03:14:07 on 19 January 2038, between these two midnights.
    EXPECT_EQ(at(2038, 1, 20, 0) - at(2038, 1, 19, 0), 86400);
    EXPECT_EQ(at(2100, 3, 1, 0) - at(2100, 2, 28, 0), 86400);  // 2100 is no leap year
    EXPECT_EQ(at(2040, 1, 1, 0), 2208988800);
}

}  // namespace
