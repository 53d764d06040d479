// The automatic consumer-update trigger: ignition and day arithmetic, the
// thresholds of the configuration, the automatic-update switch and the one
// announcement to the HMI.
#include <gtest/gtest.h>

#include <string>

#include "frame/ovra_config.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_prov_flags.h"
#include "manager/quarv_cu_trigger.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/kxlog.h"
#include "tests/manager/mgr_test_support.h"

namespace {

// Builds the clock reading that the tests assign to the global `date`. Date() below takes the same
// four numbers but builds the stored last-check record, which is a separate type, so the two
// cannot be swapped.
OVRA_ClockDate Clock(uint16_t year, uint8_t month, uint8_t day, uint8_t hour) {
    OVRA_ClockDate c;
    c.year = year;
    c.month = month;
    c.day = day;
    c.hour = hour;
    return c;
}

OVRA_SystemDate Date(uint16_t year, uint8_t month, uint8_t day, uint8_t hour) {
    OVRA_SystemDate d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour;
    return d;
}

// The main thread's globals as program entry leaves them, with a
// configuration and update-state record owned by the test.
class TriggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(OVRA_OpenMcHandle(), 0);
        // The three globals are about to point at members of this fixture, which die with it. The
        // old pointers are kept so that TearDown can put them back; otherwise the globals would
        // dangle after the test.
        savedConfig_ = Obj_ovra_lumoonfig;
        savedPersist_ = Obj_PersistData;
        savedDate_ = ObjSystem_date;
        Obj_ovra_lumoonfig = &config;
        Obj_PersistData = &persist;
        ObjSystem_date = &systemDate;
        ConsUpdt_triggered = 0;
        trigger_CU = 0;
        // Must start false: a true value left by an earlier test would satisfy the check at the
        // end of AutomaticUpdatesOffAnnounceOnceAndRemember without an announcement having been
        // sent.
        gcu_triggered_sent = false;
        boot_count = 0;
        g_IgnitionCountAtUpdtChecked = 0;
        g_elapsed_days_count = 0;
        // Throws away messages still queued from earlier tests, so that HmiCommands() reports only
        // what this test causes.
        sinks.Drain(std::chrono::milliseconds(20));
    }
    void TearDown() override {
        Obj_ovra_lumoonfig = savedConfig_;
        Obj_PersistData = savedPersist_;
        ObjSystem_date = savedDate_;
        ConsUpdt_triggered = 0;
        trigger_CU = 0;
    }
    // Commands that reached the HMI.
    std::vector<uint32_t> HmiCommands() {
        // Reading empties the queues: messages for receivers other than the HMI are dropped, and a
        // second call returns only what arrived since the first.
        std::vector<uint32_t> out;
        for (const auto& s : sinks.Drain()) {
            if (s.queue == "HMI_MID") {
                // A non-fatal check, so a command with the wrong source is reported and still
                // collected for the caller's comparison.
                EXPECT_EQ(s.source, "USBUPDT_MID");
                out.push_back(s.command);
            }
        }
        return out;
    }

    OVRA_Config config;
    OVRA_PersistData persist;
    OVRA_SystemDate systemDate;
    mgrtest::Sinks sinks;

  private:
    OVRA_Config* savedConfig_ = nullptr;
    OVRA_PersistData* savedPersist_ = nullptr;
    OVRA_SystemDate* savedDate_ = nullptr;
};

TEST_F(TriggerTest, IgnitionCountMeetsTheConfiguredTriggerCount) {
    config.trigger_count = 3;
    persist.automatic_update_flag = 1;
    // The count is the distance from the last check, not the boot count itself: 12 - 10 = 2 misses
    // the threshold of 3, and 13 - 10 = 3 meets it.
    g_IgnitionCountAtUpdtChecked = 10;
    boot_count = 12;
    EXPECT_EQ(OVRA_Trigger_Wifi_con_update_using_ignition_count(), -2);
    EXPECT_EQ(ConsUpdt_triggered, 0);
    boot_count = 13;
    EXPECT_EQ(OVRA_Trigger_Wifi_con_update_using_ignition_count(), 0);
    EXPECT_EQ(ConsUpdt_triggered, 1);
    EXPECT_EQ(trigger_CU, 0);
    // With automatic updates on nothing is announced.
    EXPECT_TRUE(HmiCommands().empty());
    // A running update is not triggered again.
    boot_count = 20;
    // Ten cycles have passed against a threshold of 3, so this -2 comes from ConsUpdt_triggered
    // still being 1. The same value thus covers both a missed threshold and an update already
    // triggered.
    EXPECT_EQ(OVRA_Trigger_Wifi_con_update_using_ignition_count(), -2);
}

TEST_F(TriggerTest, ACounterResetWrapsAndTriggers) {
    config.trigger_count = 1000;
    persist.automatic_update_flag = 1;
    // In unsigned arithmetic 2 - 50 wraps to a huge number (4294967248 in 32 bits), which is above
    // 1000. A signed difference of -48 would not reach the threshold, and a unit whose counter was
    // reset would stay untriggered.
    g_IgnitionCountAtUpdtChecked = 50;
    boot_count = 2;
    EXPECT_EQ(OVRA_Trigger_Wifi_con_update_using_ignition_count(), 0);
    EXPECT_EQ(ConsUpdt_triggered, 1);
}

TEST_F(TriggerTest, MissingConfigurationMeansOneCycleOrDay) {
    Obj_ovra_lumoonfig = nullptr;
    persist.automatic_update_flag = 1;
    qel::LogCapture log;
    // Equal counts mean zero cycles, which is below the default of one; the next boot, 8 - 7 = 1,
    // meets it.
    g_IgnitionCountAtUpdtChecked = 7;
    boot_count = 7;
    EXPECT_EQ(OVRA_Trigger_Wifi_con_update_using_ignition_count(), -2);
    boot_count = 8;
    EXPECT_EQ(OVRA_Trigger_Wifi_con_update_using_ignition_count(), 0);
    EXPECT_TRUE(
        log.Contains("Unable to read Ign count from Config file, so setting to default[1]"));
    // Clears the update that the ignition trigger has just started, so that the date trigger
    // begins from the same idle state and its result depends only on one elapsed day meeting the
    // default of one.
    ConsUpdt_triggered = 0;
    g_elapsed_days_count = 1;
    EXPECT_EQ(OVRA_Trigger_Wifi_con_update_using_date(), 0);
}

TEST_F(TriggerTest, MissingUpdateStateRecordCountsAsAutomaticUpdatesOff) {
    // Without the record the trigger still succeeds, but takes the path for automatic updates off:
    // trigger_CU remembers the update and ConsUpdt_triggered stays 0.
    Obj_PersistData = nullptr;
    boot_count = 5;
    EXPECT_EQ(OVRA_Trigger_Wifi_con_update_using_ignition_count(), 0);
    EXPECT_EQ(ConsUpdt_triggered, 0);
    EXPECT_EQ(trigger_CU, 1);
}

// Off, and both criteria met in one run: one announcement, the second call
// finds the trigger already made.
TEST_F(TriggerTest, AutomaticUpdatesOffAnnounceOnceAndRemember) {
    persist.automatic_update_flag = 0;
    config.trigger_count = 2;
    config.elapsed_days_trigger = 30;
    boot_count = 2;
    EXPECT_EQ(OVRA_Trigger_Wifi_con_update_using_ignition_count(), 0);
    EXPECT_EQ(trigger_CU, 1);
    EXPECT_EQ(ConsUpdt_triggered, 0);
    // 31 days exceed the configured 30, so the -2 that follows cannot come from a missed
    // threshold; it comes from the trigger remembered by the first call.
    g_elapsed_days_count = 31;
    EXPECT_EQ(OVRA_Trigger_Wifi_con_update_using_date(), -2);
    EXPECT_EQ(trigger_CU, 1);
    // Read once after both calls and compared as a whole list, so a second announcement would fail
    // here.
    EXPECT_EQ(HmiCommands(), std::vector<uint32_t>{OVRA_MSG_CU_TRIGGERED});
    EXPECT_TRUE(gcu_triggered_sent);
}

TEST_F(TriggerTest, DaysTriggerComparesSigned) {
    persist.automatic_update_flag = 1;
    config.elapsed_days_trigger = 7;
    // The threshold is inclusive: 6 days against 7 give -2, exactly 7 trigger.
    g_elapsed_days_count = 6;
    EXPECT_EQ(OVRA_Trigger_Wifi_con_update_using_date(), -2);
    g_elapsed_days_count = 7;
    EXPECT_EQ(OVRA_Trigger_Wifi_con_update_using_date(), 0);
    EXPECT_EQ(ConsUpdt_triggered, 1);
}

TEST_F(TriggerTest, AMetCriterionMarksAnUnprovisionedUnit) {
    // Stores 0 first, so the 1 read back at the end can only come from the met criterion.
    ASSERT_EQ(OVRA_Set_ProvState(0), 0);
    persist.automatic_update_flag = 1;
    boot_count = 1;
    EXPECT_EQ(OVRA_Trigger_Wifi_con_update_using_ignition_count(), 0);
    uint8_t state = 0;
    ASSERT_EQ(OVRA_Read_ProvState(&state), 0);
    EXPECT_EQ(state, 1);
}

// One row of the day arithmetic: `now` goes into the global clock, `last` is passed as the
// argument, and `days` is the expected result.
struct DaysCase {
    OVRA_ClockDate now;
    OVRA_SystemDate last;
    int32_t days;
};

TEST_F(TriggerTest, ElapsedDaysAreWholeAndNeverNegative) {
    // Only full spans of 24 hours count: 9 March 12h to 11 March 11h is 47 hours and gives 1, one
    // hour more gives 2. A clock 59 days behind the last check gives 0, not -59.
    const DaysCase cases[] = {
        {Clock(2026, 3, 10, 12), Date(2026, 3, 10, 12), 0},
        {Clock(2026, 3, 11, 0), Date(2026, 3, 9, 12), 1},   // 36 hours
        {Clock(2026, 3, 11, 11), Date(2026, 3, 9, 12), 1},  // 47 hours
        {Clock(2026, 3, 11, 12), Date(2026, 3, 9, 12), 2},
        {Clock(2026, 1, 1, 0), Date(2026, 3, 1, 0), 0},  // clock before the last check
        {Clock(2027, 1, 1, 0), Date(2026, 1, 1, 0), 365},
        {Clock(2038, 2, 1, 0), Date(2038, 1, 1, 0), 31},  // past the end of a 32-bit clock
        {Clock(2040, 1, 2, 0), Date(2040, 1, 1, 0), 1},
    };
    for (const auto& c : cases) {
        // OVRA_find_elapsed_days reads the current time from this global. The fixture does not
        // reset it, so a test that depends on the clock has to set it first.
        date = c.now;
        EXPECT_EQ(OVRA_find_elapsed_days(c.last), c.days)
            << c.last.year << "-" << int(c.last.month) << "-" << int(c.last.day) << " "
            << int(c.last.hour) << "h to " << c.now.year << "-" << int(c.now.month) << "-"
            << int(c.now.day) << " " << int(c.now.hour) << "h";
    }
}

TEST_F(TriggerTest, UnusableClockGivesNoDays) {
    date = OVRA_ClockDate();
    EXPECT_EQ(OVRA_find_elapsed_days(Date(2026, 3, 9, 12)), 0);
}

// The fresh record (year 1900) is no date: the clock's date takes its place.
TEST_F(TriggerTest, InvalidLastCheckTakesTheCurrentDate) {
    date = Clock(2026, 5, 4, 9);
    systemDate = OVRA_SystemDate();
    EXPECT_EQ(OVRA_Increment_Elapsed_Days_Count(), 0);
    EXPECT_EQ(g_elapsed_days_count, 0);
    EXPECT_EQ(systemDate.year, 2026);
    EXPECT_EQ(systemDate.month, 5);
    EXPECT_EQ(systemDate.day, 4);
    EXPECT_EQ(systemDate.hour, 9);
}

TEST_F(TriggerTest, MissingDateRecordIsAnInvalidLastDate) {
    ObjSystem_date = nullptr;
    date = Clock(2026, 5, 4, 9);
    // A non-zero start value proves that the call overwrites the count with 0 instead of leaving
    // it alone.
    g_elapsed_days_count = 99;
    EXPECT_EQ(OVRA_Increment_Elapsed_Days_Count(), 0);
    EXPECT_EQ(g_elapsed_days_count, 0);
}

TEST_F(TriggerTest, StoredLastCheckGivesTheElapsedDays) {
    date = Clock(2026, 5, 14, 9);
    // From 4 May 8h to 14 May 9h is ten days and one hour; the odd hour is dropped.
    systemDate = Date(2026, 5, 4, 8);
    EXPECT_EQ(OVRA_Increment_Elapsed_Days_Count(), 0);
    EXPECT_EQ(g_elapsed_days_count, 10);
}

TEST_F(TriggerTest, CompletedUpdateResetsTheRecordsAndSendsTheEventsCommand) {
    persist.automatic_update_flag = 1;
    persist.Install_flag = 1;
    // The event's second member arrives unchanged as the command on the HMI queue, and the
    // comparison with a one-element list rules out further HMI commands. Install_flag starts at 1
    // so that its reset is visible.
    EXPECT_EQ(OVRA_CUHandle_ODL(OVRA_MSGQ_HMI, OVRA_CUEvent{1, 0x1234}), 0);
    EXPECT_EQ(HmiCommands(), std::vector<uint32_t>{0x1234});
    EXPECT_EQ(persist.Install_flag, 0);
}

}  // namespace
