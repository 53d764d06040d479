/*
 * Turns the Wi-Fi service's connection notifications into medium messages for the update manager.
 * The SSID decides the kind: the provisioning access point is reported only when MayProvision
 * agrees, any other network goes through as an update medium. No state is kept here between a
 * connection and its loss.
 */
#include "consumer_update/wifi_client/wifi_connection.h"

#include <string>
#include <vector>

#include "consumer_update/wifi_client/wifi_access_point.h"
#include "consumer_update/wifi_client/wifi_ssid.h"
#include "frame/ovra_medium_info.h"
#include "frame/ovra_msg_ids.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_prov_flags.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

namespace {

constexpr const char* kSource = "USBUPDT_MID";
constexpr const char* kManagerQueue = "OvraMgrThread";

// The medium is Wi-Fi in every message; only the command and the kind differ between callers.
int TellManager(uint32_t command, uint32_t kind) {
    OvraMediumInfo info;
    info.medium = MEDIUM_WIFI;
    info.kind = kind;
    return OVRA_SendMessageToQueue(kManagerQueue, kSource, command, sizeof(info), &info);
}

// The access point is for units not provisioned yet, and only a state known
// to be 0 says so.
bool MayProvision() {
    uint8_t state = 0;
    // The state starts as 0, the very value that allows provisioning, so a failed read has to be
    // caught by its status.
    if (OVRA_Read_ProvState(&state) != 0) {
        KXLOG_ERR("Provisioning state can't be read, WiFi provisioning is not started");
        return false;
    }
    // The flag is written only when the state is 0, as the test stops at the first true part. A
    // flag that can't be written refuses provisioning as well, under the same log line.
    if (state != 0 || OVRA_Set_ProvFlag(0) != 0) {
        KXLOG_ERR("Module Already Provisioned! So Cannot Proceed further with WiFi provisioning.");
        return false;
    }
    KXLOG_INFO("Prov flag is set");
    KXLOG_INFO("module is  not provisioned yet! Can do Provisioning!");
    return true;
}

}  // namespace

eQelStatus OVRA_WIFIConnected(void* app) {
    KXLOG_ENTER();
    const uint32_t length = QelGetMsgLength(app);
    // Takes at most one SSID field: 40 bytes of data are read whole, of 200 only the first 131.
    std::vector<uint8_t> data(length > kWifiSsidBytes ? kWifiSsidBytes : length);
    std::string ssid;
    if (QelGetMsgData(app, data.data(), static_cast<uint32_t>(data.size())) != QEL_STATUS_SUCCESS ||
        !OVRA_ReadSsid(data.data(), data.size(), &ssid)) {
        KXLOG_ERR("WiFi Connected, but information on SSID is not available");
        return -2;
    }
    KXLOG_INFO("Connected SSID = %s", ssid.c_str());
    // OVRA_ReadSsid accepts text that starts with a NUL as an empty SSID, so that case is refused
    // here; otherwise it would count as an update network.
    if (ssid.empty()) {
        return -2;
    }
    KXLOG_INFO("SWHOOK::WiFi Connected");
    uint32_t kind = OVRA_MEDIUM_KIND_UPDATE;
    if (ssid == kProvisioningSsid) {
        KXLOG_INFO("Connectivity is established for WiFi Provisioning");
        if (!MayProvision()) {
            return -2;
        }
        kind = OVRA_MEDIUM_KIND_PROVISIONING;
    } else {
        KXLOG_INFO("Connectivity is established for WiFi Consumer update");
    }
    // A failed send is only logged; the service still gets success, and nothing here sends the
    // message again.
    if (TellManager(EOVRA_Manager_MediumConnected, kind) == 0) {
        KXLOG_INFO("\nQelSendMsg EOVRA_Manager_MediumConnected success");
    } else {
        KXLOG_INFO("\nQelSendMsg EOVRA_Manager_MediumConnected failed");
    }
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus OnWiFiDisconnected(void*) {
    KXLOG_ENTER();
    KXLOG_INFO("SWHOOK:: Wi-Fi is disconnected");
    // The notification's data is not read, so the kind is the update one whichever network was
    // lost.
    if (TellManager(EOVRA_Manager_MediumDisconnected, OVRA_MEDIUM_KIND_UPDATE) == 0) {
        KXLOG_INFO("QelSendMsg EOVRA_Manager_MediumDisconnected success");
    } else {
        KXLOG_INFO("QelSendMsg EOVRA_Manager_MediumDisconnected failed");
    }
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}
