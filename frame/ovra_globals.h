// Process-wide values that every subsystem reads. Each is written by one
// thread at a time by the flow of the update (see the writer named beside it).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "frame/ovra_records.h"

inline constexpr int kOvraPathLen = 128;
inline constexpr int kOvraVinLen = 17;

// Set at program entry.
extern char app_path[kOvraPathLen];            // "/fs/mp/"
extern uint8_t trigger_CU;                     // automatic update not switched on yet
extern uint8_t date_call_back;                 // a clock notification has been seen
extern uint8_t B_Wakeup;                       // 1 until the install thread takes it
extern uint64_t g_IgnitionCountAtUpdtChecked;  // persisted, record 4
extern char gact_part[kOvraPathLen];           // active application partition
extern char gpass_part[kOvraPathLen];          // passive application partition
extern std::string consumer_update_url;
extern std::string json_msg;
extern std::string error_msges;

// Written by the main thread's notification handlers.
extern char vindata[kOvraVinLen + 1];              // the VIN, empty until one arrived
extern OVRA_ClockDate date;                        // last clock notification
extern uint64_t boot_count;                        // ignition count from the power manager
extern std::atomic<uint8_t> g_eCallActive;         // set once an emergency call was reported
extern std::atomic<uint32_t> g_objResourceStatus;  // bit 0 navigation, bit 1 voice released
extern std::atomic<uint8_t> ConsUpdt_triggered;    // a consumer update was triggered and runs
extern void* vs_g_hCANShadow;                      // CAN-shadow service, null when closed

// Consumer update.
// Read and cleared by the consumer-update threads as well.
extern std::atomic<uint8_t> gusersel_cu_triggered;  // the running update was asked for on the HMI
extern std::atomic<uint8_t> t_ConsCurrentStatus;    // last progress percent sent to the HMI
extern uint8_t t_UserSelected_CUStatus;

// Set at initialisation.
extern uint8_t g_is8gbautotrigger;  // the unit is the 8 GB variant
extern uint8_t provisioningflag;    // copy of the stored provisioning flag

// Published and persisted notifications.
extern OVRA_LastUpdateCheck g_LastUpdateCheckData;
// Changed from several threads: access only through consumer_update/lumop_ids.h.
extern OVRA_LumoPIds g_LumpIDs;
extern OVRA_LumoPIds g_LumpStatusIDs;
