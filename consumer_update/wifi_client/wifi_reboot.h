// The Wi-Fi service's reports that the provisioning link is stuck, answered
// with a reboot of the unit while the persisted reboot count allows one.
#pragma once

#include <cstdint>

#include "platform/qel_types.h"

// Connection time-outs before the first reboot.
inline constexpr uint32_t kWifiConnTimeoutsBeforeReboot = 3;

// WIFI_SERVICE_CONN_TIMEOUT: counts, and asks for a reboot at the third and
// every later one. Always 0.
eQelStatus Wifi_Conn_TimeoutCB(void* app);
// WIFI_SERVICE_IP_TIMEOUT and WIFI_SERVICE_RX_ERROR_LIMIT: ask for a reboot. Always 0.
eQelStatus Wifi_IP_TimeoutCB(void* app);
eQelStatus Wifi_Rx_Error_LimitCB(void* app);

// One reboot of Wi-Fi provisioning: the reboot-retry word of the update-state
// record is counted down and stored, then the power manager is asked for a
// cold reboot. At 0 (or without a record that can hold the count) nothing is
// asked for. 0 when the request was sent.
int OVRA_WifiProvisioningReboot();
