#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <thread>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_main_handlers.h"
#include "frame/ovra_small_services.h"
#include "frame/ovra_update_check_date.h"

namespace {

TEST(CcpuKeyTest, IndexStaysBelowSevenOnEveryThread) {
    std::vector<std::thread> threads;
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
        EXPECT_LE(*s.rbegin(), 6u);
        EXPECT_EQ(s.size(), 7u);  // calls in one second still differ
    }
}

TEST(ObDataTest, DataBytesAfterTheHeaderAsLowerCaseHex) {
    const uint8_t response[] = {0x62, 0xF1, 0x88, 0x0A, 0xFF};
    EXPECT_EQ(OVRA_GetStrfrmOBdata(response, 5), "0aff");
    std::string out = "old";
    OVRA_GetStrfrmOBdata(out, response, 5);
    EXPECT_EQ(out, "0aff");
    OVRA_GetStrfrmOBdata(out, response, 3);
    EXPECT_EQ(out, "");
    EXPECT_EQ(OVRA_GetStrfrmOBdata(response, 0), "");
}

TEST(LumoPIdsTest, DefaultsResetTheChosenPairOnly) {
    g_LumpIDs = {7, 9};
    g_LumpStatusIDs = {8, 10};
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
    localtime_r(&t, &back);
    EXPECT_EQ(back.tm_year, 117);
    EXPECT_EQ(back.tm_mday, 5);
    d.year = 2040;  // beyond the unit's 32-bit clock
    EXPECT_FALSE(OVRA_SystemDateToTime(d, &t));
}

}  // namespace
