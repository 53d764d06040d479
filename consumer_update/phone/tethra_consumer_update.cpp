/*
 * Runs the phone-link side of an update exchange on the consumer-update thread. A request from the
 * manager hands the vehicle log to the phone, and the reply later arrives as a separate message,
 * is acknowledged, decoded and deleted. The outcome is then answered to the manager or left to the
 * thread's own follow-up message. Failures of a check go through EndFailedExchange so that the
 * manager gets an end to its wait. The base class supplies the exchange state and the decoding.
 */
#include "consumer_update/phone/tethra_consumer_update.h"

#include <cstring>
#include <string>

#include "consumer_update/cloud/cloud_files.h"
#include "consumer_update/cloud/cu_protocol.h"
#include "consumer_update/phone/phone_link.h"
#include "consumer_update/phone/phone_protocol.h"
#include "frame/ovra_msgq.h"
#include "frame/util/ovra_file_utils.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"
#include "vehicle_data/snapshot/dil_files.h"

// A missing file and a failed send both fall through to the common failure path; only a completed
// send returns early with 0. OVRA_IsFilePresent returns 0 when the file is there.
int TethraConsumerUpdate::SendLog(bool check) {
    if (OVRA_IsFilePresent(kDilBodyFile) != 0) {
        KXLOG_ERR("Error: No JSON message file %s. Unable to post DIL", kDilBodyFile);
    } else if (OVRA_SendCloudFileToPhone(kDilBodyFile) == 0) {
        KXLOG_INFO("SWHOOK:: Success -DIL copied message is sent to Tethra- Message ID %x",
                   OVRA_TETHRA_CLOUD_MSG);
        return 0;
    } else {
        KXLOG_ERR("SWHOOK:: Error -DIL copied message is not sent to Tethra- Message ID %x",
                  OVRA_TETHRA_CLOUD_MSG);
    }
    // Without the log at the phone no reply comes: the manager must not wait for one.
    if (check) {
        EndFailedExchange(kOvraTethraCuThread);
    }
    return -2;
}

int TethraConsumerUpdate::ovra_cu_getupdate_frm_cloud(void* app) {
    KXLOG_ENTER();
    // Two manager commands share this handler. Only the update check opens an exchange and has it
    // ended on failure; the log sent after an installation does neither.
    const bool check = QelGetMsgCommand(app) == EOVRA_Manager_TETHRA_UpdateRequest;
    if (check) {
        // The exchange must be open before SendLog, which may end it at once when the log can't be
        // sent.
        BeginExchange();
    }
    const int rc = SendLog(check);
    // The flag is reset whether or not the log reached the phone.
    ovra_cu_reset_postdil_flag();
    KXLOG_EXIT();
    return rc;
}

// Nothing is done here on this link: the log after an installation goes out through
// ovra_cu_getupdate_frm_cloud.
int TethraConsumerUpdate::ovra_cu_activation_post_dil(void*) {
    return 0;
}

int TethraConsumerUpdate::ovra_cu_handle_reply_attack(void*) {
    KXLOG_ENTER();
    // The repeated log belongs to a running check, hence true: if it can't be sent, SendLog ends
    // the exchange, and this handler still returns 0.
    SendLog(true);
    // Lowered after the send, so the reply to the repeated log is taken directly instead of being
    // parked.
    g_bDeferMessage = false;
    KXLOG_EXIT();
    return 0;
}

int TethraConsumerUpdate::OVRA_Lumo_RepostDIL2Cloud(void*) {
    KXLOG_ENTER();
    const int rc = RepostLog(kOvraTethraCuThread);
    KXLOG_EXIT();
    return rc;
}

int TethraConsumerUpdate::OVRA_CU_Noupdate(void*) {
    KXLOG_ENTER();
    const int rc =
        ReportNoUpdate(kOvraTethraCuThread,
                       "SWHOOK:: Tethra Consumer Update: NO Update is available from Backend");
    KXLOG_EXIT();
    return rc;
}

// The exchange ends without an update, and the handler returns -2 in every case.
int TethraConsumerUpdate::ovra_cu_handle_odl_only(void*) {
    KXLOG_ENTER();
    EndWithoutUpdate(kOvraTethraCuThread);
    KXLOG_EXIT();
    return -2;
}

int TethraConsumerUpdate::OVRA_PostDIL_Generate(void* app) {
    KXLOG_ENTER();
    OvraTethraFileMsg msg;
    std::memset(&msg, 0, sizeof(msg));
    std::string file;
    // The length must be exactly 260 bytes before the record is copied. The result is kept rather
    // than acted on, because the acknowledgement below goes out even for an unreadable message.
    const bool read = QelGetMsgLength(app) == sizeof(msg) &&
                      QelGetMsgData(app, &msg, sizeof(msg)) == QEL_STATUS_SUCCESS;
    if (!read) {
        KXLOG_ERR("QelGetMsgData fail: the delivered reply can't be read");
    }
    if (OVRA_SendMcMsg(OVRA_MSGQ_TETHRA, kOvraMainQueue, TETHRA_PKG_AVAILABILITY_TO_OVRA_ACK, 0,
                       nullptr) != 0) {
        KXLOG_ERR("Error in sending TETHRA_PKG_AVAILABILITY_TO_OVRA_ACK to %s", kOvraTethraService);
    }
    // The name is resolved again on this thread, since the file may have changed or gone since the
    // main thread looked. A failure here ends the exchange, as no other reply is being decoded for
    // it.
    if (!read || !OVRA_PhoneReplyFile(msg.file, sizeof(msg.file), &file)) {
        EndFailedExchange(kOvraTethraCuThread);
        KXLOG_EXIT();
        return -2;
    }
    KXLOG_INFO("Lumop Pkt being processing = %s for AppID = %u", file.c_str(), msg.appId);
    // Every reply is decoded; only a manifest this reply brought is reported.
    const ReplyOutcome outcome = DecodeCloudReply(app, file.c_str());
    // Read whole: the reply does not wait in the cache for a later exchange.
    OVRA_Remove_SingleFile(file.c_str());
    int result = 0;
    switch (outcome) {
        case ReplyOutcome::kManifest:
            KXLOG_INFO("OVRA Tethra: Manifest File found. Update Available");
            // The manager is told of the manifest first, then the user's update trigger is
            // cleared; the other outcomes leave that trigger alone here.
            AnswerManager(kOvraTethraCuThread, EOVRA_Manager_Found_BOM);
            ovra_clear_usersel_cu_trigger();
            break;
        case ReplyOutcome::kFailed:
            KXLOG_ERR("OVRA Tethra: Error in decoding ODL");
            EndFailedExchange(kOvraTethraCuThread);
            result = -2;
            break;
        case ReplyOutcome::kNoUpdate:
        case ReplyOutcome::kRepost:
            // The thread goes on with its own next message (8375 or 8374).
            KXLOG_INFO("OVRA Tethra: Manifest not found. No Update Available");
            break;
    }
    KXLOG_EXIT();
    return result;
}

// The third argument is ignored; the base class check works from the buffer, its length and the
// header to fill.
int TethraConsumerUpdate::ovra_decode_header(uint8_t* message, uint32_t length, uint32_t,
                                             LumoPHeader* header) {
    return CheckReplyHeader(message, length, header);
}

int TethraConsumerUpdate::PostLumopEncodedServiceType1Msgs() {
    KXLOG_ENTER();
    // The file travels by the same message as the vehicle log, and any send failure is reduced to
    // -2.
    const int rc = OVRA_SendCloudFileToPhone(kCuServiceType1File) == 0 ? 0 : -2;
    KXLOG_EXIT();
    return rc;
}
