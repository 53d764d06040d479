/*
 * Answers reports of a stuck link with a cold reboot of the unit. Connection time-outs first go
 * through a counter in memory, while the IP time-out and the receive error limit ask at once. All
 * three end in OVRA_WifiProvisioningReboot, where the stored retry count sets the limit across
 * reboots.
 */
#include "consumer_update/wifi_client/wifi_reboot.h"

#include "consumer_update/wifi_client/wifi_client.h"
#include "frame/ovra_msg_ids.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "platform/kxlog.h"

namespace {
constexpr const char* kSource = "USBUPDT_MID";
}  // namespace

int OVRA_WifiProvisioningReboot() {
    // Each reboot spends one of the retries stored before it, so that a link
    // that never comes up ends in a unit that stays up, not in a reboot loop.
    if (Obj_PersistData == nullptr) {
        KXLOG_ERR("No update-state record to count the reboots in, not rebooting");
        return -2;
    }
    // A reference, so the count changes in the record itself, which is what gets stored.
    uint32_t& left = Obj_PersistData->prov_reboot_retry_count;
    // The count is unsigned: taking one from 0 would wrap to 4294967295 retries.
    if (left == 0) {
        KXLOG_ERR("No reboot retries left for WiFi provisioning, not rebooting");
        return -2;
    }
    --left;
    // With 2 left, 1 is stored before the request goes out. If storing fails, the count in memory
    // returns to 2 and no reboot is asked for.
    if (OVRA_Write_ImmPersist(PERSIST_SW_UPDATE) != 0) {
        ++left;
        KXLOG_ERR("Reboot retries can't be stored, not rebooting");
        return -2;
    }
    KXLOG_INFO("Reboot retries left for WiFi provisioning: %u", left);
    const uint32_t none = 0;
    const int sent = OVRA_SendMcMsg(OVRA_MSGQ_POWER_MANAGER, kSource, CID_PM_COLD_REBOOT_REQ,
                                    sizeof(none), &none);
    if (sent == 0) {
        KXLOG_INFO("reboot message sent %x successfully to the PM", CID_PM_COLD_REBOOT_REQ);
    } else {
        KXLOG_ERR("reboot message %x sending was unsuccessful to the PM", CID_PM_COLD_REBOOT_REQ);
    }
    // A request that could not be sent does not give the retry back.
    return sent;
}

eQelStatus Wifi_Conn_TimeoutCB(void*) {
    KXLOG_ENTER();
    KXLOG_INFO("SWHOOK::WiFi Connection Time out");
    ++Wifi_Conn_Timeout_Count;
    if (Wifi_Conn_Timeout_Count >= kWifiConnTimeoutsBeforeReboot) {
        KXLOG_INFO("Wifi Connection time out 3 times....Hence rebooting");
        // The result is not used: once the retries are spent, later time-outs are only logged.
        OVRA_WifiProvisioningReboot();
    }
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus Wifi_IP_TimeoutCB(void*) {
    KXLOG_ENTER();
    KXLOG_INFO("Wifi IP timeout....Hence rebooting");
    OVRA_WifiProvisioningReboot();
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus Wifi_Rx_Error_LimitCB(void*) {
    KXLOG_ENTER();
    KXLOG_INFO("Wifi Rx Error Limit....Hence rebooting");
    OVRA_WifiProvisioningReboot();
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}
