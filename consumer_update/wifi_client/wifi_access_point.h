// The provisioning access point and the join request that names it to the
// head unit's Wi-Fi service.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kProvisioningSsid = "RIZIVAVE0";
inline constexpr const char* kProvisioningSecurity = "WPA2-PSK";

inline constexpr size_t kWifiSsidBytes = 131;
inline constexpr size_t kWifiKeyDigits = 64;  // a 256-bit WPA2 key in hexadecimal
inline constexpr size_t kWifiKeyBytes = kWifiKeyDigits + 1;
inline constexpr size_t kWifiSecurityBytes = 50;

#pragma pack(push, 1)
// Body of WIFI_SERVICE_CONNECTAP_REQ, a record of the Wi-Fi service's interface.
struct WifiAccessPointInfo {
    char SSID[kWifiSsidBytes];
    uint8_t notSet[18];
    char preSharedKey[kWifiKeyBytes];
    char security[kWifiSecurityBytes];
    uint8_t serviceFields[44];  // the service's own; sent as zero
};
#pragma pack(pop)

static_assert(sizeof(WifiAccessPointInfo) == 308, "join request of the Wi-Fi service");
static_assert(offsetof(WifiAccessPointInfo, preSharedKey) == 149, "layout");
static_assert(offsetof(WifiAccessPointInfo, security) == 214, "layout");
static_assert(offsetof(WifiAccessPointInfo, serviceFields) == 264, "layout");

// True for exactly 64 lower-case hexadecimal digits.
bool OVRA_IsAccessPointKey(const char* key);
// Fills a zeroed record that joins the provisioning access point with `key`;
// false (the record left zero) when the key is none.
bool OVRA_FillProvisioningAccessPoint(WifiAccessPointInfo* info, const char* key);
// Overwrites the record so that no copy of the key stays behind in memory.
void OVRA_ClearAccessPoint(WifiAccessPointInfo* info);
