/*
 * Connects message numbers to the main thread's phone-link handlers, with one table for each
 * message source. The dispatcher picks the table by source name and the row by command.
 */
#include "consumer_update/phone/phone_handlers.h"
#include "consumer_update/phone/phone_protocol.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/kx_timer.h"
#include "platform/qel_dispatcher.h"

namespace {

// The row count is passed to the dispatcher as a literal 4 below, so a new row needs that number
// changed too.
const _QelProtocolCallbackHandler OVRA_Tethra_ProtocolMsgHandlers[] = {
    {TETHRA_APP_CONNECTED, &OVRA_Tethra_Connected},
    {TETHRA_PKG_AVAILABILITY_TO_OVRA, &OVRA_Tethra_LUMO_PktAvailable},
    {TETHRA_BINARY_PKG_AVAILABILITY_TO_OVRA, &OVRA_Tethra_BinaryPackageAvilable},
    {OVRA_TETHRA_DOWNLOAD_PAUSE_RES, &OVRA_Tethra_DownloadPauseRes},
};

const _QelProtocolCallbackHandler OVRA_TimerMsgHandlers[] = {
    {OVRA_TETHRA_PAUSE_TIMEOUT, &OVRA_Tethra_DownloadPauseTimeout},
};

}  // namespace

eQelStatus OVRA_AttachPhoneLinkTables(void* app) {
    // Both tables are attached even if the first attempt fails.
    const eQelStatus phone =
        QelAttachCallbacksToDispatcher(app, kOvraTethraService, OVRA_Tethra_ProtocolMsgHandlers, 4);
    const eQelStatus timer =
        QelAttachCallbacksToDispatcher(app, kKxTimerSource, OVRA_TimerMsgHandlers, 1);
    return phone != QEL_STATUS_SUCCESS ? phone : timer;
}
