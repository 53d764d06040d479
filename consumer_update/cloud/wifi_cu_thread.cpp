// Start and stop callbacks of "OvraWifiConsUpdatThread" and its two handler tables.
#include "consumer_update/cloud/cu_protocol.h"
#include "consumer_update/cloud/wifi_consumer_update.h"
#include "consumer_update/thread_object.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

namespace {

// Calls member M of the thread's object; 0 when the thread has none.
template <int (WifiConsumerUpdate::*M)(void*)>
eQelStatus WifiConsumerUpdateCallback(void* app) {
    auto* object = static_cast<WifiConsumerUpdate*>(QelGetThreadSpecificData(app));
    if (object == nullptr) {
        return 0;
    }
    return (object->*M)(app);
}

template <int (WifiConsumerUpdate::*M)(void*)>
_QelProtocolCallbackHandler Entry(uint32_t command) {
    return {command, &WifiConsumerUpdateCallback<M>};
}

const _QelProtocolCallbackHandler wcu_internal_protocol_handlers[] = {
    Entry<&WifiConsumerUpdate::ovra_cu_handle_reply_attack>(OVRA_EVENT_KEPA_REPLY_ATTACK),
    Entry<&WifiConsumerUpdate::ovra_cu_handle_odl_only>(EOVRA_CU_OdlOnly),
};
const _QelProtocolCallbackHandler wcu_mgr_protocol_handlers[] = {
    Entry<&WifiConsumerUpdate::ovra_cu_getupdate_frm_cloud>(EOVRA_Manager_WIFI_UpdateRequest),
    Entry<&WifiConsumerUpdate::ovra_cu_activation_post_dil>(EOVRA_Manager_CUSuccess_PostDilREQ),
};

template <size_t N>
bool Attach(void* app, const char* source, const _QelProtocolCallbackHandler (&table)[N]) {
    if (QelAttachCallbacksToDispatcher(app, source, table, static_cast<uint32_t>(N), 0) !=
        QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Error: Attaching callback for awcu_callback_handler for WCU");
        return false;
    }
    return true;
}

}  // namespace

eQelStatus Ovra_WifiConUpdateOnStart(void* app) {
    KXLOG_ENTER();
    if (app == nullptr) {
        KXLOG_ERR("Thread App Handle Null.");
        return QEL_STATUS_INVALID_HANDLE;
    }
    const char* name = QelGetAppName(app);
    KXLOG_INFO("Starting %s", name != nullptr ? name : "(no name)");
    eQelStatus result = OVRA_KeepThreadObject<WifiConsumerUpdate>(app);
    if (result != QEL_STATUS_SUCCESS) {
        KXLOG_EXIT();
        return result;
    }
    // Both tables are attached even when one fails.
    const bool internal = Attach(app, kOvraWifiCuThread, wcu_internal_protocol_handlers);
    const bool manager = Attach(app, kOvraMgrThreadName, wcu_mgr_protocol_handlers);
    if (!internal || !manager) {
        result = -2;
    }
    KXLOG_EXIT();
    return result;
}

eQelStatus Ovra_WifiConUpdateOnStop(void* app) {
    return OVRA_StopThreadWithObject<WifiConsumerUpdate>(app);
}
