// The Wi-Fi service's connection notifications, told to the update manager
// as the Wi-Fi medium: the provisioning access point is a medium for
// provisioning, any other network one for updates.
#pragma once

#include "platform/qel_types.h"

// "WifiSrv/Connected" (the joined SSID at the start of the data): 1801 {2, 1}
// for the provisioning access point on a unit whose provisioning state reads
// 0, 1801 {2, 2} for another network. -2 and nothing sent for an unreadable
// SSID, or for the access point on a unit provisioned or of unknown state.
eQelStatus OVRA_WIFIConnected(void* app);
// "WifiSrv/Disconnected": 1802 {2, 2}. Always 0.
eQelStatus OnWiFiDisconnected(void* app);
