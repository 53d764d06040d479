// Start and stop callbacks of "OvraWifiProvThread" and its handler table.
#include "consumer_update/provisioning/wifi_provisioning.h"
#include "consumer_update/thread_object.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

namespace {

// Calls member M of the thread's object; 0 when the thread has none.
template <int (WifiProvisioning::*M)(void*)>
eQelStatus WifiProvisioningCallback(void* app) {
    // The object is looked up at each call because the dispatcher passes only the thread's handle;
    // Ovra_WifiProvisioningOnStart stores it there.
    auto* object = static_cast<WifiProvisioning*>(QelGetThreadSpecificData(app));
    if (object == nullptr) {
        return 0;
    }
    return (object->*M)(app);
}

// One row, matching the literal 1 at the attachment; the request is accepted only from the
// manager's thread.
const _QelProtocolCallbackHandler wifiProv_ovraMgr_callback_handler[] = {
    {EOVRA_Manager_WIFI_ProvisioningRequest,
     &WifiProvisioningCallback<&WifiProvisioning::ovra_get_wifi_prov_update>},
};

}  // namespace

eQelStatus Ovra_WifiProvisioningOnStart(void* app) {
    KXLOG_ENTER();
    // The handle is tested before its first use in QelGetAppName.
    if (app == nullptr) {
        KXLOG_ERR("Thread App Handle Null.");
        return QEL_STATUS_INVALID_HANDLE;
    }
    const char* name = QelGetAppName(app);
    // A null pointer must not reach a %s conversion, so a missing name is replaced by text.
    KXLOG_INFO("QelGetAppName WifiProvisioning service %s", name != nullptr ? name : "(no name)");
    // The object is stored before the table is attached, so a request dispatched afterwards finds
    // it. If storing fails, nothing is attached and that status is returned.
    eQelStatus result = OVRA_KeepThreadObject<WifiProvisioning>(app);
    if (result != QEL_STATUS_SUCCESS) {
        KXLOG_EXIT();
        return result;
    }
    if (QelAttachCallbacksToDispatcher(app, kOvraMgrThreadName, wifiProv_ovraMgr_callback_handler,
                                       1, 0) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR(
            "Error: Attaching callback for wifiProv_ovraMgr_callback_handler for  Wifi "
            "Provisioning");
        // A failed attachment returns -2 whatever status the dispatcher gave, and the object
        // stored above is not released at this point.
        result = -2;
    } else {
        KXLOG_INFO(
            "Success: Attaching callback for wifiProv_ovraMgr_callback_handler for Wifi "
            "Provisioning");
    }
    KXLOG_EXIT();
    return result;
}

eQelStatus Ovra_WifiProvisioningOnStop(void* app) {
    // The type must be the one given to OVRA_KeepThreadObject at the start, since the thread's
    // data is an untyped pointer.
    return OVRA_StopThreadWithObject<WifiProvisioning>(app);
}
