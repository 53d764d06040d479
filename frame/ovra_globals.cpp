/*
 * Defines the process-wide values with the state they have before program entry. The atomic ones
 * can be read and changed across threads without a lock; the others have no protection of their
 * own.
 */
#include "frame/ovra_globals.h"

char app_path[kOvraPathLen] = "/fs/mp/";
uint8_t trigger_CU = 0;
uint8_t date_call_back = 0;
uint8_t B_Wakeup = 1;
uint64_t g_IgnitionCountAtUpdtChecked = 0;
char gact_part[kOvraPathLen] = {};
char gpass_part[kOvraPathLen] = {};
std::string consumer_update_url;
std::string json_msg;
std::string error_msges;

// The extra byte holds the terminator, so a full 17-character VIN is still a valid string.
char vindata[kOvraVinLen + 1] = {};
OVRA_ClockDate date;
uint64_t boot_count = 0;
std::atomic<uint8_t> g_eCallActive{0};
std::atomic<uint32_t> g_objResourceStatus{0};
std::atomic<uint8_t> ConsUpdt_triggered{0};
void* vs_g_hCANShadow = nullptr;

std::atomic<uint8_t> gusersel_cu_triggered{0};
std::atomic<uint8_t> t_ConsCurrentStatus{0};
uint8_t t_UserSelected_CUStatus = 0;

uint8_t g_is8gbautotrigger = 0;
uint8_t provisioningflag = 0;

OVRA_LastUpdateCheck g_LastUpdateCheckData;
OVRA_LumoPIds g_LumpIDs;
OVRA_LumoPIds g_LumpStatusIDs;
