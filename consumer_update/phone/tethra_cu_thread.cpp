// Start and stop callbacks of "OvraAppConsUpdatThread" and its three handler tables.
#include "consumer_update/cloud/cu_protocol.h"
#include "consumer_update/cloud/cu_thread.h"
#include "consumer_update/phone/phone_protocol.h"
#include "consumer_update/phone/tethra_consumer_update.h"

namespace {

// Binding the member at compile time gives each row its own plain callback, which the dispatcher
// can store without knowing the class. M must be a member of TethraConsumerUpdate that takes the
// thread's handle.
template <int (TethraConsumerUpdate::*M)(void*)>
_QelProtocolCallbackHandler Entry(uint32_t command) {
    return OVRA_ConsumerUpdateEntry<TethraConsumerUpdate, M>(command);
}

// These are messages the thread sends to itself while it works through a reply, so the table is
// attached under the thread's own name.
const _QelProtocolCallbackHandler kepa_internal_protocol_handlers[] = {
    Entry<&TethraConsumerUpdate::ovra_cu_handle_reply_attack>(OVRA_EVENT_KEPA_REPLY_ATTACK),
    Entry<&TethraConsumerUpdate::ovra_cu_handle_odl_only>(EOVRA_CU_OdlOnly),
};
// Both commands lead to one method, which reads the command again to tell a check from a log after
// an installation.
const _QelProtocolCallbackHandler kepa_mgr_protocol_handlers[] = {
    Entry<&TethraConsumerUpdate::ovra_cu_getupdate_frm_cloud>(EOVRA_Manager_TETHRA_UpdateRequest),
    Entry<&TethraConsumerUpdate::ovra_cu_getupdate_frm_cloud>(EOVRA_Manager_CUSuccess_PostDilREQ),
};
// The main thread forwards a reply here only after it has checked the sender and the file.
const _QelProtocolCallbackHandler kepa_framework_protocol_handlers[] = {
    Entry<&TethraConsumerUpdate::OVRA_PostDIL_Generate>(EOVRA_Tethra_PktAvailable),
};

}  // namespace

eQelStatus Ovra_TethraUpdateOnStart(void* app) {
    return OVRA_StartConsumerUpdateThread(
        app, new TethraConsumerUpdate(),
        {{kOvraTethraCuThread, kepa_internal_protocol_handlers, 2},
         {kOvraMgrThreadName, kepa_mgr_protocol_handlers, 2},
         {kOvraMainQueue, kepa_framework_protocol_handlers, 1}},
        "Error: Attaching callback for kepa_callback_handler for Tethra");
}

eQelStatus Ovra_TethraUpdateOnStop(void* app) {
    return OVRA_StopConsumerUpdateThread(app);
}
