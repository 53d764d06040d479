#include "consumer_update/http/curl_setup.h"

#include <mutex>

#include "consumer_update/http/http_log.h"
#include "consumer_update/http/lumo3_download_manager.h"
#include "frame/ovra_config.h"

int Lumo3DM_GlobalInit() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] {
        result = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (result != CURLE_OK) {
            KXLOG(LUMO3_ZONE_WARNING, "libcurl could not be initialised: %s\n",
                  curl_easy_strerror(result));
        }
    });
    return result;
}

namespace lumo3 {

TransferLimits LimitsInForce() {
    const OVRA_Config& c = OVRA_ConfigInForce();
    return {c.wifi_connection_timeout, c.net_download_low_speed_limit,
            c.net_download_low_speed_time};
}

bool SetCommonOptions(CURL* handle, const char* url, const TransferLimits& limits) {
    bool ok = LUMO3_SETOPT(handle, CURLOPT_URL, url);
    // The cloud and the provisioning server speak plain http; nothing else (no
    // "file://", no other protocol libcurl knows) is ever fetched or followed.
    ok = LUMO3_SETOPT(handle, CURLOPT_PROTOCOLS_STR, "http,https") && ok;
    ok = LUMO3_SETOPT(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && ok;
    // Time-outs without SIGALRM: the transfers run on the unit's threads.
    ok = LUMO3_SETOPT(handle, CURLOPT_NOSIGNAL, 1L) && ok;
    ok = LUMO3_SETOPT(handle, CURLOPT_DEBUGFUNCTION, &Lumo3DownLoadManager::Lumo3DMOnDebug) && ok;
    ok = LUMO3_SETOPT(handle, CURLOPT_VERBOSE, 1L) && ok;
    // Negative values of the configuration are refused by libcurl (logged); its
    // own limits then stay.
    LUMO3_SETOPT(handle, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSecs);
    LUMO3_SETOPT(handle, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedLimitBps);
    LUMO3_SETOPT(handle, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedTimeSecs);
    return ok;
}

}  // namespace lumo3
