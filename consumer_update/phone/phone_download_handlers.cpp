// The phone's side of a package download as the main thread hears it: each
// chunk written into the cache, the answer to a pause and the pause's timer.
#include <cstddef>
#include <cstring>
#include <string>

#include "consumer_update/phone/phone_handlers.h"
#include "consumer_update/phone/phone_link.h"
#include "consumer_update/phone/phone_protocol.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "install/sequence/install_protocol.h"
#include "manager/quarv_mgr_ids.h"
#include "manager/tethra_pause_timer.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

namespace {

// The one-byte payload tells the install thread how the wait for the pause ended: 0 when the phone
// confirmed it, 1 when the timer ran out. A failed send is logged here, and both callers turn its
// non-zero status into -2.
int SendPause(uint8_t timedOut) {
    const int rc =
        OVRA_SendMessageToQueue(OVRA_INSTALL_THREAD, kOvraMainQueue, EOVRA_Installer_DownloadPause,
                                sizeof(timedOut), &timedOut);
    if (rc != 0) {
        KXLOG_ERR("Error in sending EOVRA_Installer_DownloadPause to %s", OVRA_INSTALL_THREAD);
    }
    return rc;
}

// The counters of the package in transfer after a chunk of `chunk` bytes; a
// total that comes starts a package afresh.
void CountChunk(OVRA_SessionStatus& s, uint32_t chunk, uint32_t flag, uint32_t total) {
    // Only flag 0 with a non-zero total resets the counters; a chunk with another flag value is
    // added to the running package, whatever its total says. With a total of 1000, a first chunk
    // of 400 leaves downloaded at 400 and remaining at 600.
    if (flag == 0 && total != 0) {
        s.total = total;
        s.downloaded = 0;
        // The new total and the zeroed count are persisted together before the chunk is added; the
        // write further down then stores the count with this chunk in it.
        OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
        KXLOG_INFO("Total size of the package = %llu", static_cast<unsigned long long>(s.total));
    } else if (flag == 0) {
        KXLOG_ERR("SWHOOK:: Tethra announced a package size of 0, total stays %llu",
                  static_cast<unsigned long long>(s.total));
    }
    s.downloaded += chunk;
    // More bytes than announced must not push the remainder below zero: 1100 received of 1000
    // gives 0.
    s.remaining = s.total > s.downloaded ? s.total - s.downloaded : 0;
    OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
    KXLOG_INFO("Downloaded size = %llu, remaining size = %llu",
               static_cast<unsigned long long>(s.downloaded),
               static_cast<unsigned long long>(s.remaining));
}

}  // namespace

eQelStatus OVRA_Tethra_BinaryPackageAvilable(void* app) {
    KXLOG_ENTER();
    OvraTethraChunkMsg msg;
    // Records shorter than the struct are accepted, so the zero fill ends the name where the
    // received bytes stop.
    std::memset(&msg, 0, sizeof(msg));
    // The name starts at byte 12, so the shortest record accepted has 13 bytes: three words and at
    // least one byte of the name.
    if (QelGetMsgLength(app) <= offsetof(OvraTethraChunkMsg, name)) {
        KXLOG_ERR("QelGetMsgLength fail");
        KXLOG_EXIT();
        return -2;
    }
    const eQelStatus read = QelGetMsgData(app, &msg, sizeof(msg));
    if (read != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelGetMsgData fail, status=%d", read);
        KXLOG_EXIT();
        return read;
    }
    std::string path;
    // The name is checked before any counter changes, so a refused chunk leaves the stored
    // progress as it was. At most 254 bytes of the name field are read.
    if (Obj_PersistData == nullptr ||
        !OVRA_PhonePackagePath(msg.name, kOvraTethraChunkNameLen - 1, &path)) {
        KXLOG_EXIT();
        return -2;
    }
    KXLOG_INFO("SWHOOK:: Tethra wrote %u bytes of %s", msg.chunkSize, path.c_str());
    CountChunk(Obj_PersistData->ObjSessionStatus, msg.chunkSize, msg.flag, msg.totalSize);
    // OVRA_PhonePackagePath accepts only paths shorter than this buffer, so the text and its
    // terminator fit.
    char chunk[kOvraTethraChunkNameLen];
    qel::CopyBounded(chunk, path);
    if (OVRA_SendMessageToQueue(OVRA_INSTALL_THREAD, kOvraMainQueue, EOVRA_Installer_DownloadChunk,
                                sizeof(chunk), chunk) != 0) {
        KXLOG_ERR("Error in sending EOVRA_Installer_DownloadChunk to %s", OVRA_INSTALL_THREAD);
    }
    KXLOG_EXIT();
    return 0;
}

eQelStatus OVRA_Tethra_DownloadPauseRes(void* app) {
    KXLOG_ENTER();
    OvraTethraPauseRes answer = {};
    // This record has no variable part, so any length other than 8 bytes is refused.
    if (QelGetMsgLength(app) != sizeof(answer)) {
        KXLOG_ERR("QelGetMsgLength fail");
        KXLOG_EXIT();
        return -2;
    }
    const eQelStatus read = QelGetMsgData(app, &answer, sizeof(answer));
    if (read != QEL_STATUS_SUCCESS) {
        KXLOG_EXIT();
        return read;
    }
    eQelStatus result = 0;
    // An answer from another application is dropped with status 0: it neither stops the timer nor
    // reaches the install thread.
    if (answer.appId != OvraAppID.load()) {
        KXLOG_INFO("Pause answer of Tethra application %u ignored: %u is connected", answer.appId,
                   OvraAppID.load());
    } else if (answer.paused != 0) {
        KXLOG_INFO("Got Positive response for Tethra Pause");
        // The phone answered in time: its time-out must not follow.
        OVRA_StopTethraPauseTimer();
        result = SendPause(0) == 0 ? 0 : -2;
    } else {
        KXLOG_INFO("Got Negative response for Tethra Pause, download will not be interrupted");
    }
    KXLOG_EXIT();
    return result;
}

eQelStatus OVRA_Tethra_DownloadPauseTimeout(void*) {
    KXLOG_ENTER();
    KXLOG_INFO("SWHOOK:: KEPA download pause request timer: timeout reached");
    const eQelStatus result = SendPause(1) == 0 ? 0 : -2;
    KXLOG_EXIT();
    return result;
}
