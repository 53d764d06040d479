// The main thread's tables.
#include "frame/ovra_main_handlers.h"

#include "consumer_update/phone/phone_handlers.h"
#include "consumer_update/phone/phone_protocol.h"
#include "consumer_update/wifi_client/wifi_client.h"
#include "consumer_update/wifi_client/wifi_connection.h"
#include "frame/ovra_lifecycle.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_power.h"
#include "manager/quarv_hmi_requests.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_notify.h"
#include "vehicle_data/blob/blob_values.h"
#include "vehicle_data/checksum/checksum_handlers.h"
#include "vehicle_data/checksum/checksum_records.h"
#include "vehicle_data/diag/diag_handler_table.h"

namespace {

// Rows are matched by command within the source name the table is attached under, so a number
// needs to be unique only inside its own table. These rows belong to "USBUPDT_MID".
const _QelProtocolCallbackHandler OVRA_ProtocolMsgHandlers[] = {
    {0x201D, &OVRA_BT_Event1CB},
    {0xF1, &OVRA_Start_Wifi_prov},
    {0x301, &OVRA_DIL_UpdateBtMAC},
    {0x412, &OVRA_Util_GenDILResp},
    {OVRA_WIFI_EVENT1, &OVRA_WiFi_Event1CB},
    {OVRA_WIFI_EVENT2, &OVRA_WiFi_Event2CB},
    {OVRA_WIFI_CONSUMER_UPDATE_EVENT1, &OVRA_WiFi_Consumer_Update_Event1CB},
    {OVRA_WIFI_PROV_RESUME_DOWNLOAD, &OVRA_ProvisioningCB},
    {OVRA_PARTITION_CHECKSUM_RESP, &OVRA_PartitionChecksumResponder},
    {OVRA_KEPA_RETRIEVE_DEFERRED, &OVRA_KEPA_RETRV_LUMOP},
    {OVRA_KEPA_CLEAR_DEFERRED, &OVRA_KEPA_Clear_defrdQ},
};

const _QelProtocolCallbackHandler OVRA_WIFIProtocolMsgHandlers[] = {
    {0x303, &OVRA_DIL_UpdateWfMAC},
};

const _QelProtocolCallbackHandler OVRA_UTILProtocolMsgHandlers[] = {
    {0x1, &OVRA_Util_Start_CU_Handler},
    {0x3, &OVRA_Util_GenDIL},
};

const _QelProtocolCallbackHandler OVRA_NAV_ProtocolMsgHandlers[] = {
    {0x7501, &ovraNAVReleaseResourceRes},
};

// Voice control answers with the same command number as navigation, 0x7501. The two stay apart
// because each table is attached under its own source queue; in one shared table the answers could
// not be told from each other.
const _QelProtocolCallbackHandler OVRA_VCA_ProtocolMsgHandlers[] = {
    {0x7501, &ovraVCAReleaseResourceRes},
};

// Kept out of OVRA_AttachMainThreadTables: OVRA_AttachPowerManagerTable attaches it by itself, so
// the answer 0xF509 can be received independently of the other tables.
const _QelProtocolCallbackHandler OVRA_PWMProtocolMsgHandlers[] = {
    {0xF509, &PMCurrentState},
};

// Notifications are matched by name instead of by number. The subscription takes its count from
// the size of this array, so a new row needs no other change here.
const _QelNotificationCallbackHandler OVRA_NotificationHandlers[] = {
    {"CANShadow/Availability", &OVRA_OnCanShadowAvailability},
    {"PwrMgr/Power/LevelS", &QelOnShutdown},
    {"PwrMgr/Power/LevelE", &QelOnEShutdown},
    {"PwrMgr/Power/LevelSP", &QelOnSuspend},
    {"CANShadow/VIN", &OVRAGetVin},
    {"EASrv/eCallNotification", &OVRAeCallon},
    {"BTSrv/Available", &OVRA_BTModuelAvailableCB},
    {"PwMgr/IgnitionCount", &OVRA_GetIgnitionCount},
    {"VehicleSrv/ClockTime", &OVRA_Get_System_Date},
    {"PwrMgr/Power/VMCUTargetMode", &ovra_entered_VHM_mode},
    {kWifiConnected, &OVRA_WIFIConnected},
    {kWifiDisconnected, &OnWiFiDisconnected},
    {kTethraAppUnregistered, &ovra_tethra_disconnected},
};

// Taking the table as a reference to an array lets the compiler supply N, so the row count can't
// drift from the table: OVRA_UTILProtocolMsgHandlers gives N = 2. The failure text is a format
// string and must have one place for the status.
template <size_t N>
eQelStatus Attach(void* h, const char* source, const _QelProtocolCallbackHandler (&table)[N],
                  const char* failure) {
    const eQelStatus status = QelAttachCallbacksToDispatcher(h, source, table, N);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR(failure, status);
    }
    return status;
}

}  // namespace

// The row count is written out as 1, so it has to grow together with OVRA_PWMProtocolMsgHandlers.
// The status goes to the caller without a log line.
eQelStatus OVRA_AttachPowerManagerTable(void* h) {
    return QelAttachCallbacksToDispatcher(h, "PowerManager", OVRA_PWMProtocolMsgHandlers, 1);
}

// Only a failed notification registration ends this early. A table that can't be attached is
// logged and the rest go on, so one unreachable peer doesn't silence the others;
// QEL_STATUS_SUCCESS therefore doesn't prove that each table is attached.
eQelStatus OVRA_AttachMainThreadTables(void* h) {
    KXLOG_ENTER();
    Attach(h, "USBUPDT_MID", OVRA_ProtocolMsgHandlers,
           "QelAttachCallbacksToDispatcher OVRA_ProtocolMsgHandlers Failed Status:0x%x ");
    const eQelStatus status = OVRA_RegisterPublishedNotifications(h);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelNPRegisterNotifications Failed Status:0x%x", status);
        // At this point only the "USBUPDT_MID" table has been attached; the HMI, utility, Wi-Fi,
        // phone, navigation, voice and diagnostic tables are not.
        return status;
    }
    OVRA_AttachHmiRequestTables(h);
    Attach(h, "UTIL_MID", OVRA_UTILProtocolMsgHandlers, "Util Command Attach Failed Status:0x%x ");
    Attach(h, "WIFI_MID", OVRA_WIFIProtocolMsgHandlers, "WIFI Command Attach Failed Status:0x%x ");
    const eQelStatus phone = OVRA_AttachPhoneLinkTables(h);
    if (phone != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Tethra Command Attach Failed Status:0x%x ", phone);
    }
    Attach(h, "NAV_FRAMEWORK_IF", OVRA_NAV_ProtocolMsgHandlers,
           "NAV Command Attach Failed Status:0x%x ");
    Attach(h, "VCA_MGR_QUEUE", OVRA_VCA_ProtocolMsgHandlers,
           "VCA Command Attach Failed Status:0x%x ");
    const eQelStatus diag = OVRA_AttachDiagProtocolHandlers(h);
    if (diag != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Diag Command Attach Failed Status:0x%x ", diag);
    }
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus OVRA_SubscribeMainThreadNotifications(void* h) {
    return QelSubscribeNotificationsWithCallback(
        h, OVRA_NotificationHandlers,
        sizeof(OVRA_NotificationHandlers) / sizeof(OVRA_NotificationHandlers[0]));
}
