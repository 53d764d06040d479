// Start and stop callbacks of "OvraWifiConsUpdatThread" and its two handler tables.
#include "consumer_update/cloud/cu_protocol.h"
#include "consumer_update/cloud/cu_thread.h"
#include "consumer_update/cloud/wifi_consumer_update.h"

namespace {

// The method is a template argument, so each table row is bound to its member function at compile
// time.
template <int (WifiConsumerUpdate::*M)(void*)>
_QelProtocolCallbackHandler Entry(uint32_t command) {
    return OVRA_ConsumerUpdateEntry<WifiConsumerUpdate, M>(command);
}

// Keyed by sender: this table serves messages the thread sends to itself, the next one those of
// the manager.
const _QelProtocolCallbackHandler wcu_internal_protocol_handlers[] = {
    Entry<&WifiConsumerUpdate::ovra_cu_handle_reply_attack>(OVRA_EVENT_KEPA_REPLY_ATTACK),
    Entry<&WifiConsumerUpdate::ovra_cu_handle_odl_only>(EOVRA_CU_OdlOnly),
};
const _QelProtocolCallbackHandler wcu_mgr_protocol_handlers[] = {
    Entry<&WifiConsumerUpdate::ovra_cu_getupdate_frm_cloud>(EOVRA_Manager_WIFI_UpdateRequest),
    Entry<&WifiConsumerUpdate::ovra_cu_activation_post_dil>(EOVRA_Manager_CUSuccess_PostDilREQ),
};

}  // namespace

eQelStatus Ovra_WifiConUpdateOnStart(void* app) {
    // Each count must equal the rows of its table; with a third row and the count left at 2, that
    // row would not be registered.
    return OVRA_StartConsumerUpdateThread(
        app, new WifiConsumerUpdate(),
        {{kOvraWifiCuThread, wcu_internal_protocol_handlers, 2},
         {kOvraMgrThreadName, wcu_mgr_protocol_handlers, 2}},
        "Error: Attaching callback for awcu_callback_handler for WCU");
}

eQelStatus Ovra_WifiConUpdateOnStop(void* app) {
    return OVRA_StopConsumerUpdateThread(app);
}
