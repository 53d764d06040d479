// The client of the head unit's Wi-Fi service "WIFI_MID" that joins the
// provisioning access point: once started it follows the service's
// availability, opens one service and one session at a time, switches Wi-Fi
// on and asks to join. Every handler runs on the main thread.
#pragma once

#include <cstdint>

#include "frame/ovra_msg_ids.h"
#include "platform/qel_types.h"

inline constexpr const char* kWifiServiceQueue = "WIFI_MID";
inline constexpr const char* kWifiAvailable = "WifiSrv/Available";
inline constexpr const char* kWifiUnavailable = "WifiSrv/Unavailable";
inline constexpr const char* kWifiConnected = "WifiSrv/Connected";
inline constexpr const char* kWifiDisconnected = "WifiSrv/Disconnected";

// Commands and acknowledgements of the Wi-Fi service, and the unit's own
// (the MAC address request and answer are among the frame's message ids).
enum : uint32_t {
    SESSION_OPEN_ACK = 0x1,
    SESSION_CLOSE_ACK = 0x3,
    WIFI_SERVICE_CONNECTAP_REQ = 0x12,
    WIFI_SERVICE_CONNECTAP_ACK = 0x13,
    WIFI_SERVICE_DISCONNECTAP_ACK = 0x15,
    WIFI_SERVICE_WIFION_REQ = 0x20,
    WIFI_SERVICE_WIFION_ACK = 0x21,
    WIFI_SERVICE_WIFIOFF_ACK = 0x23,
    WIFI_SERVICE_CONN_TIMEOUT = 0x36,
    WIFI_SERVICE_IP_TIMEOUT = 0x38,
    WIFI_SERVICE_RX_ERROR_LIMIT = 0x39,
    OVRA_WIFI_CONSUMER_UPDATE_EVENT1 = 0x201C,
    OVRA_WIFI_EVENT2 = 0x201E,
    OVRA_WIFI_EVENT1 = 0x201F,
    OVRA_WIFI_PROV_RESUME_DOWNLOAD = 0x20B5,
};

// State of the client (main thread only).
extern void* hdl_global;       // the open Wi-Fi service, null while none is
extern void* hsession_global;  // the session on it, null until opened
extern uint32_t Wifi_Conn_Timeout_Count;
extern bool wifiClientSubscribed;

// Starts the client: subscribes to the service's availability once per
// process. The subscription status (0 also when already subscribed).
eQelStatus OVRA_ProvisioningCB(void* app);
// "WifiSrv/Available": asks for the MAC address, closes the service opened
// before (and detaches its handlers), opens it anew and asks for a session.
eQelStatus OVRA_WFModuelAvailableCB(void* app);
eQelStatus WifiClientOnUnavailable(void* app);
// The process ends: the service and its session are closed, the handlers detached.
void OVRA_CloseWifiService(void* app);

// Acknowledgements of the service (source "WIFI_MID").
eQelStatus WifiClientOpenSessionCB(void* app);
eQelStatus WifiClientCloseSessionCB(void* app);
eQelStatus WifiClientConnectAPCB(void* app);
eQelStatus WifiClientDisconnectAPCB(void* app);
eQelStatus WifiClientOnWifiOnCB(void* app);
eQelStatus WifiClientOnWifiOffCB(void* app);

// Commands of "USBUPDT_MID" with nothing to do but log.
eQelStatus OVRA_WiFi_Consumer_Update_Event1CB(void* app);
eQelStatus OVRA_WiFi_Event2CB(void* app);
eQelStatus OVRA_WiFi_Event1CB(void* app);
