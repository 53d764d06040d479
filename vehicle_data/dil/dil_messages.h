// Messages of the DIL request thread "OvraDILReqHandlerThread" and the
// sources of its requests.
#pragma once

#include <cstdint>

inline constexpr const char* kOvraDilThread = "OvraDILReqHandlerThread";

enum : uint32_t {
    OVRA_DIL_REQ = 433,               // {u32 source} from a requester, {u8 source} for a retry
    OVRA_DIL_RESP = 434,              // {u8 source; u8 status} to "OvraMgrThread"
    OVRA_MANAGE_DIL_RESP = 438,       // {u8 source; u8 status} to the thread itself
    OVRA_DIL_PHASE_TIMER = 439,       // the running phase's time is up (from "TIMER")
    OVRA_DIL_GENERATION_TIMER = 440,  // the running generation's time is up (from "TIMER")
    OVRA_DIL_POST_RESP = 38928,       // {u8 source; u8 status} to "OvraMgrThread"
    EOVRA_ManagerCU_Triggered = 1832,
    EOVRA_ManagerUserSelCU_Triggered = 1834,
};

// Who asked for a DIL; travels in every message of the thread.
enum eOVRA_DilReqSource : uint8_t {
    eovra_cu_trigger_dil_req = 0,
    eovra_user_sel_cu_dil_req = 1,
    eovra_utility_dil_req = 2,
    eovra_genarate_dil_to_post_req = 3,
    eovra_genarate_dil_to_8gb_autotrigger = 4,
    eovra_no_dil_req_source = 5,
};

// Status of an answer: a DIL is ready (1) or none was made (0).
inline constexpr uint8_t kDilReady = 1;
inline constexpr uint8_t kDilNotMade = 0;

#pragma pack(push, 1)
struct OvraDilAnswer {
    uint8_t source;
    uint8_t status;
};
#pragma pack(pop)
static_assert(sizeof(OvraDilAnswer) == 2, "answers 434, 438 and 38928 carry 2 bytes");
