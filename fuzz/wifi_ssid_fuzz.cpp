// Feeds arbitrary bytes to the Wi-Fi client's reader of the SSID at the start
// of a message of the Wi-Fi service.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "consumer_update/wifi_client/wifi_access_point.h"
#include "consumer_update/wifi_client/wifi_ssid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string ssid;
    if (OVRA_ReadSsid(data, size, &ssid)) {
        // Within the message and the SSID field, and no NUL inside.
        if (ssid.size() > size || ssid.size() >= kWifiSsidBytes ||
            std::memchr(ssid.data(), '\0', ssid.size()) != nullptr) {
            __builtin_trap();
        }
    }
    return 0;
}
