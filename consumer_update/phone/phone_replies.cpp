// The cloud replies the phone delivers: one at a time to the consumer-update
// thread, the later ones parked in the main thread's defer queue until the
// phone-link service releases or drops them.
#include <cstring>
#include <string>

#include "consumer_update/cloud/cu_protocol.h"
#include "consumer_update/phone/phone_handlers.h"
#include "consumer_update/phone/phone_link.h"
#include "consumer_update/phone/phone_protocol.h"
#include "frame/ovra_msgq.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

eQelStatus OVRA_Tethra_LUMO_PktAvailable(void* app) {
    KXLOG_ENTER();
    // This test comes before the message is read, so a parked reply has not been checked yet; its
    // application id and file are examined only when it is handled with the flag down.
    if (g_bDeferMessage.load()) {
        // The status of the parking is the handler's result, so a reply that could not be parked
        // is reported to the framework as a failure.
        const eQelStatus parked = QelDeferMessage(app);
        if (parked == QEL_STATUS_SUCCESS) {
            KXLOG_INFO("Number of deferred messages: %u.", QelGetDeferQueueCnt(app));
        } else {
            KXLOG_ERR("Message defer failed");
        }
        KXLOG_EXIT();
        return parked;
    }
    OvraTethraFileMsg msg;
    // The length is not compared here; with a shorter record the untouched bytes stay zero.
    std::memset(&msg, 0, sizeof(msg));
    const eQelStatus read = QelGetMsgData(app, &msg, sizeof(msg));
    if (read != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelGetMsgData fail, status=%d", read);
        KXLOG_EXIT();
        return read;
    }
    // Only the connected application delivers, and only a file of the cache.
    std::string file;
    // The id is compared first, so a reply from another application causes no file system lookup.
    // Both refusals return before the flag is set, and the next reply is therefore not parked
    // because of them.
    if (msg.appId != OvraAppID.load()) {
        KXLOG_ERR("SWHOOK:: Reply of Tethra application %u refused: %u is connected", msg.appId,
                  OvraAppID.load());
        KXLOG_EXIT();
        return -2;
    }
    if (!OVRA_PhoneReplyFile(msg.file, sizeof(msg.file), &file)) {
        KXLOG_EXIT();
        return -2;
    }
    // The consumer-update thread receives the resolved path in place of the name the phone sent,
    // in the same record layout.
    qel::CopyBounded(msg.file, file);
    if (OVRA_SendMessageToQueue(kOvraTethraCuThread, kOvraMainQueue, EOVRA_Tethra_PktAvailable,
                                sizeof(msg), &msg) != 0) {
        KXLOG_ERR("Error in sending EOVRA_Tethra_PktAvailable to %s", kOvraTethraCuThread);
    }
    // From here on later replies are parked, until a release, a successful clearing of the queue
    // or a repeated log sending lowers the flag.
    g_bDeferMessage = true;
    KXLOG_EXIT();
    return 0;
}

eQelStatus OVRA_KEPA_RETRV_LUMOP(void* app) {
    KXLOG_ENTER();
    if (!QelIsDeferQueueEmpty(app)) {
        if (QelRetrieveDeferMessage(app) != QEL_STATUS_SUCCESS) {
            KXLOG_ERR("QelRetrieveDeferMessage failed");
        }
    } else {
        KXLOG_INFO("QelIsDeferQueueEmpty is empty, can't read the data");
    }
    // The flag is lowered even when nothing was parked or the retrieval failed; otherwise the next
    // reply would be parked with no exchange in work.
    g_bDeferMessage = false;
    KXLOG_EXIT();
    return -2;
}

eQelStatus OVRA_KEPA_Clear_defrdQ(void* app) {
    KXLOG_ENTER();
    // Only a successful clearing lowers the flag. An empty queue or a failed clearing leaves it
    // unchanged, so a reply still in work keeps later ones waiting.
    if (QelIsDeferQueueEmpty(app)) {
        KXLOG_INFO("QelIsDeferQueueEmpty is already empty");
    } else if (QelClearDeferMessages(app) == QEL_STATUS_SUCCESS) {
        KXLOG_INFO("Success - Cleared KEPA deferredQ");
        g_bDeferMessage = false;
    } else {
        KXLOG_ERR("Error - Unable to Clear KEPA deferredQ");
    }
    KXLOG_EXIT();
    return -2;
}
