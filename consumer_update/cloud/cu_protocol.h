// Messages and names of the consumer-update threads: what the manager asks,
// what the threads answer and send themselves, and the other processes told.
#pragma once

#include <cstdint>

#include "manager/quarv_mgr_ids.h"  // 1811 to 1816, 34051

inline constexpr const char* kOvraWifiCuThread = "OvraWifiConsUpdatThread";
inline constexpr const char* kOvraTethraCuThread = "OvraAppConsUpdatThread";

enum : uint32_t {
    // A consumer-update thread to itself.
    OVRA_EVENT_KEPA_REPLY_ATTACK = 8374,  // send the re-encoded log again
    EOVRA_CU_OdlOnly = 8375,              // the cloud has no update
    // To the Wi-Fi service: the vehicle log of an installation reached the cloud.
    OVRA_WIFI_DIL_UPLOADED = 8215,
};
