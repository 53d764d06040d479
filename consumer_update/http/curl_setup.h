// What every HTTP transfer of the unit shares: libcurl's one initialisation and
// the options each easy handle carries whatever the operation.
#pragma once

#include <curl/curl.h>

#include "consumer_update/http/http_log.h"

// Initialises libcurl once for the process; program entry calls it before any
// thread starts (libcurl's global set-up is not safe beside running transfers).
// Later calls do nothing. 0, or libcurl's code.
int Lumo3DM_GlobalInit();

namespace lumo3 {

// Time-outs of one transfer, from the configuration in force.
struct TransferLimits {
    long connectTimeoutSecs;
    long lowSpeedLimitBps;
    long lowSpeedTimeSecs;
};
TransferLimits LimitsInForce();

// URL, the protocols allowed (http and https, for redirects too: the cloud is
// reached over plain http), no signals, the debug text, and the time-outs.
// false when one of them could not be set (logged).
bool SetCommonOptions(CURL* handle, const char* url, const TransferLimits& limits);

// Sets one option and logs a refusal; true when set.
template <typename T>
bool SetOption(CURL* handle, CURLoption option, T value, const char* name) {
    const CURLcode rc = curl_easy_setopt(handle, option, value);
    if (rc != CURLE_OK) {
        KXLOG(LUMO3_ZONE_WARNING, "Option %s not set: %s\n", name, curl_easy_strerror(rc));
        return false;
    }
    return true;
}
#define LUMO3_SETOPT(handle, option, value) ::lumo3::SetOption(handle, option, value, #option)

}  // namespace lumo3
