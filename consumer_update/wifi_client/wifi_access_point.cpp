/*
 * Checks the pre-shared key, builds the join request around it and wipes the request after use.
 */
#include "consumer_update/wifi_client/wifi_access_point.h"

#include <openssl/crypto.h>

#include <cstring>

#include "platform/bounded_copy.h"

bool OVRA_IsAccessPointKey(const char* key) {
    // The count stops at 65, so a longer key is refused without being read to its end.
    if (key == nullptr || strnlen(key, kWifiKeyBytes) != kWifiKeyDigits) {
        return false;
    }
    for (size_t i = 0; i < kWifiKeyDigits; ++i) {
        const char c = key[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool OVRA_FillProvisioningAccessPoint(WifiAccessPointInfo* info, const char* key) {
    if (info == nullptr) {
        return false;
    }
    // Zeroed before the key is checked, so a refused key leaves nothing of an earlier request.
    std::memset(info, 0, sizeof(*info));
    if (!OVRA_IsAccessPointKey(key)) {
        return false;
    }
    qel::CopyBounded(info->SSID, kProvisioningSsid);
    qel::CopyBounded(info->security, kProvisioningSecurity);
    qel::CopyBounded(info->preSharedKey, key);
    return true;
}

void OVRA_ClearAccessPoint(WifiAccessPointInfo* info) {
    if (info != nullptr) {
        // A plain memset of a record that is not read again may be optimized away.
        OPENSSL_cleanse(info, sizeof(*info));
    }
}
