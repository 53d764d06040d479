// The phone's application registering and going away.
#include <cstring>

#include "consumer_update/phone/phone_handlers.h"
#include "consumer_update/phone/phone_link.h"
#include "consumer_update/phone/phone_protocol.h"
#include "frame/ovra_main_handlers.h"
#include "frame/ovra_medium_info.h"
#include "frame/ovra_msgq.h"
#include "install/sequence/install_protocol.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

// Accepts any message that holds at least the id and reads just that much. OvraAppID is set before
// the manager is told, and ovra_tethra_disconnected later compares against it. A failed send to
// the manager is only logged: the result is still the status of the read, and the id stays stored.
eQelStatus OVRA_Tethra_Connected(void* app) {
    KXLOG_ENTER();
    uint32_t appId = 0;
    if (QelGetMsgLength(app) < sizeof(appId)) {
        KXLOG_ERR("QelGetMsgData fail: no application id");
        KXLOG_EXIT();
        return -2;
    }
    const eQelStatus read = QelGetMsgData(app, &appId, sizeof(appId));
    if (read != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelGetMsgData fail, status=%d", read);
        KXLOG_EXIT();
        return read;
    }
    OvraAppID = appId;
    KXLOG_INFO("SWHOOK:: Tethra application %u connected", appId);
    if (OVRA_SendMediumToManager(EOVRA_Manager_MediumConnected, MEDIUM_TETHRA,
                                 OVRA_MEDIUM_KIND_UPDATE) != 0) {
        KXLOG_ERR("Error in sending EOVRA_Manager_MediumConnected for Tethra");
    }
    KXLOG_EXIT();
    return read;
}

eQelStatus ovra_tethra_disconnected(void* app) {
    KXLOG_ENTER();
    OvraTethraAppUnregistered notice;
    std::memset(&notice, 0, sizeof(notice));
    // The length must match the structure exactly, unlike in OVRA_Tethra_Connected, where a longer
    // message passes.
    if (QelGetMsgLength(app) != sizeof(notice)) {
        KXLOG_ERR("QelGetMsgLength fail");
        KXLOG_EXIT();
        return -2;
    }
    if (QelGetMsgData(app, &notice, sizeof(notice)) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelGetMsgData fail");
        KXLOG_EXIT();
        return -2;
    }
    // Only the application registered last counts; a notice from another one returns -2 and leaves
    // the medium connected.
    if (notice.appId != OvraAppID.load()) {
        KXLOG_INFO("Tethra application %u unregistered, not the connected one (%u)", notice.appId,
                   OvraAppID.load());
        KXLOG_EXIT();
        return -2;
    }
    KXLOG_INFO("SWHOOK:: Tethra application %u unregistered", notice.appId);
    eQelStatus result = 0;
    // The manager is told first, and the install thread only if that worked, so a failure of the
    // first send means that DOWNLOAD_MediumDisconnected is not sent. Either failure makes the
    // result -2.
    if (OVRA_SendMediumToManager(EOVRA_Manager_MediumDisconnected, MEDIUM_TETHRA,
                                 OVRA_MEDIUM_KIND_UPDATE) != 0) {
        KXLOG_ERR("Error in sending EOVRA_Manager_MediumDisconnected for Tethra");
        result = -2;
    } else if (OVRA_SendMessageToQueue(OVRA_INSTALL_THREAD, kOvraMainQueue,
                                       DOWNLOAD_MediumDisconnected, 0, nullptr) != 0) {
        KXLOG_ERR("Error in sending DOWNLOAD_MediumDisconnected to %s", OVRA_INSTALL_THREAD);
        result = -2;
    }
    KXLOG_EXIT();
    return result;
}
