/*
 * Joins the provisioning access point in a chain of callbacks, each sending the request whose
 * acknowledgement starts the next. Availability opens the service, attaches the handlers and asks
 * for a session; the open session switches Wi-Fi on; the acknowledgement of that sends the join
 * request. The handles to the service and its session are globals shared by the steps, so a step
 * works only after those before it. A service that becomes available again starts the chain anew,
 * after the old handles are closed.
 */
#include "consumer_update/wifi_client/wifi_client.h"

#include <cstring>
#include <string>

#include "consumer_update/wifi_client/wifi_access_point.h"
#include "consumer_update/wifi_client/wifi_reboot.h"
#include "consumer_update/wifi_client/wifi_ssid.h"
#include "frame/ovra_config.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_notify.h"
#include "platform/qel_service.h"
#include "vehicle_data/blob/blob_values.h"

void* hdl_global = nullptr;
void* hsession_global = nullptr;
// Raised by Wifi_Conn_TimeoutCB. Opening a new service or session does not reset it, so time-outs
// add up over several attempts.
uint32_t Wifi_Conn_Timeout_Count = 0;
bool wifiClientSubscribed = false;

namespace {

// Only availability is followed here; the handlers for joined and lost networks are in
// wifi_connection.cpp.
const _QelNotificationCallbackHandler wifiClientNotificationHandlers[] = {
    {kWifiAvailable, &OVRA_WFModuelAvailableCB},
    {kWifiUnavailable, &WifiClientOnUnavailable},
};

// Attaching and detaching both go by this table, so a row added here is covered by both.
const _QelProtocolCallbackHandler wifiClientAckHandlers[] = {
    {SESSION_OPEN_ACK, &WifiClientOpenSessionCB},
    {SESSION_CLOSE_ACK, &WifiClientCloseSessionCB},
    {WIFI_SERVICE_CONNECTAP_ACK, &WifiClientConnectAPCB},
    {WIFI_SERVICE_DISCONNECTAP_ACK, &WifiClientDisconnectAPCB},
    {WIFI_SERVICE_WIFION_ACK, &WifiClientOnWifiOnCB},
    {WIFI_SERVICE_WIFIOFF_ACK, &WifiClientOnWifiOffCB},
    {WIFI_SERVICE_CONN_TIMEOUT, &Wifi_Conn_TimeoutCB},
    {WIFI_SERVICE_IP_TIMEOUT, &Wifi_IP_TimeoutCB},
    {WIFI_SERVICE_RX_ERROR_LIMIT, &Wifi_Rx_Error_LimitCB},
};
constexpr uint32_t kAckHandlers = sizeof(wifiClientAckHandlers) / sizeof(wifiClientAckHandlers[0]);

// Payload of WIFI_SERVICE_CONNECTAP_ACK in front of the joined SSID.
constexpr size_t kConnectAckSsidOffset = 8;
constexpr uint32_t kConnectionStatusConnected = 3;

// A restarted service is a new service: the handlers and the service of the
// one before go first, so that one service and one set of handlers remain.
void CloseOpenService(void* app) {
    // Without an open service there is nothing to undo, as on the first start or on a second
    // close.
    if (hdl_global == nullptr) {
        return;
    }
    for (const _QelProtocolCallbackHandler& row : wifiClientAckHandlers) {
        QelDetachCallbackFromDispatcher(app, kWifiServiceQueue, row.commandId);
    }
    // A failed close is only logged. Both handles are dropped all the same, so that no later step
    // uses the old service or its session.
    const eQelStatus closed = QelCloseService(app, hdl_global);
    if (closed != QEL_STATUS_SUCCESS) {
        KXLOG_WARN("QelCloseService of the earlier Wi-Fi service: 0x%x", closed);
    }
    hdl_global = nullptr;
    hsession_global = nullptr;
}

// The shared body of the handlers for events that change no state of the client.
eQelStatus LogOnly(const char* what) {
    KXLOG_ENTER();
    KXLOG_INFO("%s", what);
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

}  // namespace

eQelStatus OVRA_ProvisioningCB(void* app) {
    KXLOG_ENTER();
    if (wifiClientSubscribed) {
        KXLOG_INFO(" It is already Registered successfully!");
        return QEL_STATUS_SUCCESS;
    }
    const eQelStatus status = QelSubscribeNotificationsWithCallback(
        app, wifiClientNotificationHandlers,
        sizeof(wifiClientNotificationHandlers) / sizeof(wifiClientNotificationHandlers[0]));
    if (status == QEL_STATUS_SUCCESS) {
        KXLOG_INFO("Subscribed with Callbacks wifiClientNotificationHandlers Status:0x%x", status);
        // Set only on success, so that a failed subscription can be tried again by the next call.
        wifiClientSubscribed = true;
    } else {
        KXLOG_ERR("Subscribe with Callbacks wifiClientNotificationHandlers failed Status:0x%x",
                  status);
    }
    KXLOG_EXIT();
    return status;
}

eQelStatus OVRA_WFModuelAvailableCB(void* app) {
    KXLOG_ENTER();
    // The MAC address request does not depend on the service opened below, and its result does not
    // hold up the join.
    OVRA_RequestWifiMac();
    CloseOpenService(app);
    hdl_global = QelOpenService(app, kWifiServiceQueue);
    if (hdl_global == nullptr) {
        KXLOG_ERR("QelOpenService: Failure ...!!");
        return -2;
    }
    KXLOG_INFO("QelOpenService: Success ...!!");
    // The handlers are attached before the session is asked for, so that SESSION_OPEN_ACK finds
    // its handler.
    eQelStatus status =
        QelAttachCallbacksToDispatcher(app, kWifiServiceQueue, wifiClientAckHandlers, kAckHandlers);
    // On this failure hdl_global stays set, so the next availability notification or
    // OVRA_CloseWifiService still closes the service.
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelAttachCallbacksToDispatcher: for wifiClientAckHandlers is Failed");
        return status;
    }
    KXLOG_INFO("Attached Callbacks wifiClientAckHandlers");
    status = QelOpenSession(hdl_global);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelOpenSession on %s failed Status:0x%x", kWifiServiceQueue, status);
    }
    KXLOG_EXIT();
    return status;
}

void OVRA_CloseWifiService(void* app) {
    CloseOpenService(app);
}

// The handles stay as they are; the next availability notification closes the old service before
// it opens a new one.
eQelStatus WifiClientOnUnavailable(void*) {
    return LogOnly("WifiClientOnUnAvailabl");
}

eQelStatus WifiClientOpenSessionCB(void* app) {
    KXLOG_ENTER();
    KXLOG_INFO("sending WIFI_SERVICE_WIFION_REQ");
    // The handle comes with the acknowledgement being handled, so it is fetched here and kept for
    // the later requests.
    void* session = QelGetOpenSessionHandle(app);
    if (session == nullptr) {
        KXLOG_ERR(" QelGetOpenSessionHandle Failed");
        return -2;
    }
    hsession_global = session;
    const eQelStatus status = QelSendMsg(hsession_global, WIFI_SERVICE_WIFION_REQ, 0, nullptr);
    KXLOG_EXIT();
    return status;
}

eQelStatus WifiClientCloseSessionCB(void*) {
    return LogOnly("WIFI session closed");
}

eQelStatus WifiClientDisconnectAPCB(void*) {
    return LogOnly("WIFI access point disconnected");
}

eQelStatus WifiClientOnWifiOffCB(void*) {
    return LogOnly("WIFI switched off");
}

// The join waits for this acknowledgement, and its session is the one WifiClientOpenSessionCB
// stored. The key is taken from the configuration in force at this moment; without a valid one no
// request goes out.
eQelStatus WifiClientOnWifiOnCB(void*) {
    KXLOG_ENTER();
    WifiAccessPointInfo info;
    if (!OVRA_FillProvisioningAccessPoint(&info, OVRA_ConfigInForce().prov_access_point_key)) {
        KXLOG_ERR("No valid key of the provisioning access point in the configuration");
        return -2;
    }
    // The key is left out of the log on purpose: only the SSID, the security and the size are
    // written.
    KXLOG_INFO("SSID = %s, security = %s, size of the request = %zu", info.SSID, info.security,
               sizeof(info));
    const eQelStatus status =
        QelSendMsg(hsession_global, WIFI_SERVICE_CONNECTAP_REQ, sizeof(info), &info);
    // Wiped whatever the status of the send, as the record with the key lies on this stack.
    OVRA_ClearAccessPoint(&info);
    KXLOG_EXIT();
    return status;
}

eQelStatus WifiClientConnectAPCB(void* app) {
    KXLOG_ENTER();
    // Room for 8 bytes of header and 131 of SSID, 139 in all. It starts as zeros, so a shorter
    // message leaves zeros behind its end, not stray bytes.
    uint8_t ack[kConnectAckSsidOffset + kWifiSsidBytes] = {};
    const uint32_t length = QelGetMsgLength(app);
    if (QelGetMsgData(app, ack, sizeof(ack)) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("WiFi Prov: QelGetMsgData error....No data from WiFi Connecitiy module\n");
        return -2;
    }
    // The connection status is the second 32-bit word of the acknowledgement; it is copied out of
    // the byte buffer rather than read through a cast pointer.
    uint32_t connection = 0;
    std::memcpy(&connection, ack + 4, sizeof(connection));
    std::string ssid;
    // The message may be shorter or longer than the buffer, and only bytes that are in both count.
    // A message of 20 bytes leaves 12 for the SSID; one of 8 or fewer names none.
    const size_t carried = length < sizeof(ack) ? length : sizeof(ack);
    const bool named =
        carried > kConnectAckSsidOffset &&
        OVRA_ReadSsid(ack + kConnectAckSsidOffset, carried - kConnectAckSsidOffset, &ssid);
    KXLOG_INFO("Connected SSID = %s and Connection status = %d", ssid.c_str(), connection);
    // A readable SSID is not enough: it must have text, and the status must be the connected one,
    // before it is compared with the provisioning access point.
    if (named && !ssid.empty() && connection == kConnectionStatusConnected) {
        KXLOG_INFO("SWHOOK::WiFi Connected");
        if (ssid == kProvisioningSsid) {
            KXLOG_INFO("Connectivity is established for WiFi Provisioning");
            KXLOG_INFO("WiFi Provisioning can start now.......!!!!");
        } else {
            KXLOG_ERR("WiFi Prov: FAILED to connect SSID mismatch");
        }
    } else {
        KXLOG_ERR("WiFi Prov: WiFi Connected, but information on SSID is not available");
    }
    // The medium is told by the "Connected" notification, not here.
    KXLOG_EXIT();
    return -2;
}

eQelStatus OVRA_WiFi_Consumer_Update_Event1CB(void*) {
    KXLOG_ENTER();
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus OVRA_WiFi_Event2CB(void*) {
    KXLOG_ENTER();
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus OVRA_WiFi_Event1CB(void*) {
    return LogOnly("SWHOOK::WiFi Provisioning server Connected");
}
