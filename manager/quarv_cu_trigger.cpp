/*
 * Decides when a consumer update is due, either by ignition cycles or by whole days since the last
 * check. Both criteria only work out whether their limit is reached and leave the rest to one
 * shared decision, which sets one of two global trigger flags and, with automatic updates off,
 * notifies the HMI. While either flag is set, no new trigger is made. The day count is a global
 * that has to be refreshed before the date criterion is asked, because that criterion only reads
 * it.
 */
#include "manager/quarv_cu_trigger.h"

#include <cmath>
#include <ctime>

#include "frame/ovra_config.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_prov_flags.h"
#include "frame/ovra_update_check_date.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/kxlog.h"
#include "platform/unit_time.h"

int32_t g_elapsed_days_count = 0;
bool gcu_triggered_sent = false;

namespace {

// The log texts that differ between the two criteria. The callers fill the struct by position, so
// the order of the fields must match their brace lists.
struct TriggerTexts {
    const char* criteriaMet;
    const char* autoOn;
    const char* autoOff;
    const char* notMet;
};

// A missing record counts as "off", so a criterion that is met then asks through the HMI instead
// of starting the update by itself.
bool AutomaticUpdateOn() {
    if (Obj_PersistData == nullptr) {
        KXLOG_ERR(
            "Obj_PersistData is not available, hence assigning automatic_update_flag = false");
        return false;
    }
    return Obj_PersistData->automatic_update_flag != 0;
}

void AnnounceToHmiOnce() {
    if (gcu_triggered_sent) {
        return;
    }
    if (OVRA_SendMcMsg(OVRA_MSGQ_HMI, kOvraMainQueue, OVRA_MSG_CU_TRIGGERED, 0, nullptr) == 0) {
        // The mark is set only after a successful send. After a failed one, the next check finds
        // trigger_CU still set and tries again.
        gcu_triggered_sent = true;
    } else {
        KXLOG_ERR("Could not send the message %x to HMI_AL", OVRA_MSG_CU_TRIGGERED);
    }
}

// The decision both criteria share once `met` is known.
int32_t Decide(bool met, const TriggerTexts& texts) {
    if (met) {
        KXLOG_INFO("%s", texts.criteriaMet);
        // This runs whenever the criterion is met, even if an earlier trigger is still pending.
        OVRA_CheckAndSet_ProvState();
    }
    int32_t result = -2;
    bool announce = false;
    // A pending trigger is tested first, so a criterion that is met still returns -2 here and does
    // not count as new. The HMI is approached again only if trigger_CU is the pending flag, which
    // covers a message that failed before.
    if (ConsUpdt_triggered != 0 || trigger_CU != 0) {
        KXLOG_INFO("Consumer Update might have already been triggered");
        announce = trigger_CU != 0;
    } else if (met && AutomaticUpdateOn()) {
        KXLOG_INFO("%s", texts.autoOn);
        ConsUpdt_triggered = 1;
        result = 0;
    } else if (met) {
        KXLOG_INFO("%s", texts.autoOff);
        // With automatic updates off, this flag is set in place of ConsUpdt_triggered, and the HMI
        // is told.
        trigger_CU = 1;
        result = 0;
        announce = true;
    } else {
        KXLOG_INFO("%s", texts.notMet);
    }
    if (announce) {
        AnnounceToHmiOnce();
    }
    return result;
}

OVRA_SystemDate FromClock(const OVRA_ClockDate& clock) {
    OVRA_SystemDate d;
    d.year = clock.year;
    d.month = clock.month;
    d.day = clock.day;
    d.hour = clock.hour;
    d.minute = clock.minute;
    d.second = clock.second;
    return d;
}

}  // namespace

int32_t OVRA_Trigger_Wifi_con_update_using_ignition_count() {
    KXLOG_ENTER();
    if (Obj_ovra_lumoonfig == nullptr) {
        KXLOG_ERR("Unable to read Ign count from Config file, so setting to default[%llu]",
                  static_cast<unsigned long long>(OVRA_ConfigInForce().trigger_count));
    }
    const uint64_t trigger = OVRA_ConfigInForce().trigger_count;
    // Unsigned on purpose: a counter reset wraps to a huge value and triggers.
    const uint64_t elapsed = boot_count - g_IgnitionCountAtUpdtChecked;
    KXLOG_INFO(
        "Ignition Count: %llu, Trigger count: %llu Elapsed Count: %llu, LastUpdateChecked Igntion "
        "Count %llu",
        static_cast<unsigned long long>(boot_count), static_cast<unsigned long long>(trigger),
        static_cast<unsigned long long>(elapsed),
        static_cast<unsigned long long>(g_IgnitionCountAtUpdtChecked));
    // Reaching the limit is enough: with the last check at count 100 and a limit of 20, count 120
    // triggers. A limit of 0 is met at each call.
    const int32_t result = Decide(
        trigger <= elapsed,
        {"Ignition Count Criteria Met :: Set Provision State flag if not already set ",
         "Consumer update is triggered [based on ignition count], And Automatic Update is On",
         "Consumer update is triggered [based on ignition count], But Automatic Update is off",
         "Consumer Update not triggered with ignition count"});
    KXLOG_EXIT();
    return result;
}

// Compares the stored day count and does not compute it, so OVRA_Increment_Elapsed_Days_Count must
// run first. Until then the count is 0, which meets only a limit of 0 or less.
int32_t OVRA_Trigger_Wifi_con_update_using_date() {
    KXLOG_ENTER();
    if (Obj_ovra_lumoonfig == nullptr) {
        KXLOG_ERR("Unable to read Ign count from Config file, so setting to default[%ld]",
                  OVRA_ConfigInForce().elapsed_days_trigger);
    }
    const int32_t trigger = static_cast<int32_t>(OVRA_ConfigInForce().elapsed_days_trigger);
    KXLOG_INFO("Elapsed days count %d = elapsed days trigger count %ld.", g_elapsed_days_count,
               static_cast<long>(trigger));
    const int32_t result =
        Decide(trigger <= g_elapsed_days_count,
               {"Date  Criteria Met :: Set Provision State flag if not already set ",
                "Consumer update is triggered [based on elapsed days], And Automatic Update is On",
                "Consumer update is triggered [based on elapsed days], But Automatic Update is off",
                "Consumer Update not triggered with date"});
    KXLOG_EXIT();
    return result;
}

int32_t OVRA_find_elapsed_days(OVRA_SystemDate last) {
    KXLOG_ENTER();
    std::time_t now = 0;
    // Without a valid clock no difference can be formed. The result is 0 and the last-check record
    // stays untouched.
    if (!OVRA_SystemDateToTime(FromClock(date), &now)) {
        KXLOG_ERR("Invalid time format from GPS");
        KXLOG_EXIT();
        return 0;
    }
    std::time_t then = 0;
    // This test comes after the clock's because the repair stores the clock's date, which must be
    // valid by then. The result is then 0 days.
    if (!OVRA_SystemDateToTime(last, &then)) {
        KXLOG_ERR("Invalid last update checked time, Setting current time as last updated time");
        // The record takes the clock's date as it is written.
        OVRA_Write_ImmPersist(PERSIST_SYSTEM_DATE);
        then = now;
    }
    // Part days are dropped: 47 hours are 169200 s, and 169200 / 86400 = 1.96 gives 1. A clock set
    // back before the last check gives a negative value, which becomes 0 below.
    const double days = std::trunc(std::difftime(now, then) / 86400.0);
    const int32_t result = days > 0 ? static_cast<int32_t>(days) : 0;
    KXLOG_INFO("Days difference: %d", result);
    KXLOG_EXIT();
    return result;
}

int32_t OVRA_Increment_Elapsed_Days_Count() {
    // Without a date record there is no last check: the days count as zero.
    OVRA_SystemDate last;
    if (ObjSystem_date != nullptr) {
        last = *ObjSystem_date;
    } else {
        KXLOG_ERR("ObjSystem_date is not available, last update checked date is invalid");
    }
    // The count is replaced and not added to, so repeated calls on the same day do not inflate it.
    g_elapsed_days_count = OVRA_find_elapsed_days(last);
    KXLOG_INFO("Elapsed days count incremented to %d", g_elapsed_days_count);
    return 0;
}

// Blocks the calling thread for about four seconds in the two delays. The message goes out last,
// after both resets have been called, and `event.kind` is not used.
int32_t OVRA_CUHandle_ODL(uint8_t destination, const OVRA_CUEvent& event) {
    KXLOG_ENTER();
    OVRA_ResetPersistData();
    delay(2000);
    OVRA_ResetCUPersistData();
    delay(2000);
    KXLOG_INFO("Consumer Update COMPLETED MSG sent");
    const int32_t result =
        OVRA_SendMcMsg(destination, kOvraMainQueue, event.command, 0, nullptr) == 0 ? 0 : -2;
    KXLOG_EXIT();
    return result;
}
