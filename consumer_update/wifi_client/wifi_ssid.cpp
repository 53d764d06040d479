/*
 * Cuts an SSID out of a message's bytes without reading past the message or the 131-byte field.
 */
#include "consumer_update/wifi_client/wifi_ssid.h"

#include <cstring>

#include "consumer_update/wifi_client/wifi_access_point.h"

bool OVRA_ReadSsid(const uint8_t* data, size_t length, std::string* ssid) {
    if (ssid == nullptr) {
        return false;
    }
    ssid->clear();
    if (data == nullptr) {
        // No data and no length is an empty SSID; a length without data is an error.
        return length == 0;
    }
    const size_t field = length < kWifiSsidBytes ? length : kWifiSsidBytes;
    const void* end = std::memchr(data, '\0', field);
    // Text that ends with the message needs no NUL: 12 bytes without one give 12 characters, but a
    // full field of 131 is refused.
    if (end == nullptr && field == kWifiSsidBytes) {
        return false;
    }
    const size_t n =
        end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - data) : field;
    ssid->assign(reinterpret_cast<const char*>(data), n);
    return true;
}
