// The automatic consumer-update trigger, decided on the main thread by the
// ignition count and by the days since the last update check.
#pragma once

#include <cstdint>

#include "frame/ovra_records.h"

// Whole days from the last update check to the current clock value.
extern int32_t g_elapsed_days_count;
// Message 249 was sent to the HMI in this run; never cleared.
extern bool gcu_triggered_sent;

// 0 when the ignition criterion made a new trigger, -2 otherwise.
int32_t OVRA_Trigger_Wifi_con_update_using_ignition_count();
// 0 when the days criterion made a new trigger, -2 otherwise.
int32_t OVRA_Trigger_Wifi_con_update_using_date();
// Sets g_elapsed_days_count from the last-check record; always 0.
int32_t OVRA_Increment_Elapsed_Days_Count();
// Whole days from `last` to the clock value in `date`, never negative. An
// unusable `last` is replaced by the current date (stored and published).
int32_t OVRA_find_elapsed_days(OVRA_SystemDate last);

// The event record whose second word names the command of OVRA_CUHandle_ODL.
struct OVRA_CUEvent {
    uint16_t kind;
    uint16_t command;
};
static_assert(sizeof(OVRA_CUEvent) == 4, "two 16-bit words");
// Resets both update records (2 s apart), then sends event.command with no
// data to the destination row; 0, or -2 when the send fails.
int32_t OVRA_CUHandle_ODL(uint8_t destination, const OVRA_CUEvent& event);
