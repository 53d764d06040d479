/*
 * These are the steps that close a consumer update exchange: telling the HMI and the manager
 * thread, resetting persistent records, removing intermediate files and clearing the trigger
 * flags. The outcomes are separate paths: a failed exchange, an end without update, and a log that
 * is rebuilt and posted again. They share gusersel_cu_triggered, which decides whether the HMI is
 * told and is sent to the manager, so the order of reading and clearing it matters. Files of the
 * log are touched only under OVRA_DilFilesMutex.
 */
#include "consumer_update/cloud/consumer_update.h"

#include <mutex>

#include "consumer_update/cloud/cloud_files.h"
#include "consumer_update/cloud/cu_protocol.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_file_utils.h"
#include "platform/kxlog.h"
#include "platform/unit_time.h"
#include "vehicle_data/ovra_dps.h"
#include "vehicle_data/snapshot/dil_files.h"
#include "vehicle_data/snapshot/upload_body.h"

namespace {

constexpr unsigned kRecordSettleMs = 2000;

// Intermediate files of an exchange and of the log's encoding, in the order removed.
constexpr const char* kExchangeFiles[] = {
    "/fs/images/ovra_cache/ODL",
    "/fs/images/ovra_cache/Signed_Interrogator_Log.der",
    "/fs/images/ovra_cache/Lumop_Interrogator_Log.xml",
    "/fs/images/ovra_cache/ODL_DIL.xml",
    "/fs/images/ovra_cache/data_blob.txt",
    "/fs/images/ovra_cache/encrypted_data_blob.txt",
    "/fs/images/ovra_cache/encoded_data_blob.txt",
    "/fs/images/ovra_cache/decoded",
    "/fs/images/ovra_cache/todecode",
    "/fs/images/ovra_cache/Ovra_cloud_msg.txt",
    "/fs/images/ovra_cache/Ovra_lumop_cloud_msg.txt",
    "/fs/images/ovra_cache/Ovra_base64_cloud_msg.txt",
};

}  // namespace

// The array parameter is really a pointer, so the compiler doesn't check that the caller's buffer
// holds LUMOP_KEY_LENGTH bytes.
bool OVRA_ReadCloudKey(uint32_t item, uint8_t key[LUMOP_KEY_LENGTH]) {
    return ovra_dps_read_item(item, key, LUMOP_KEY_LENGTH) == 0;
}

int ConsumerUpdate::ovra_decode_header(uint8_t*, uint32_t, uint32_t, LumoPHeader*) {
    return -2;
}

int ConsumerUpdate::PostLumopEncodedServiceType1Msgs() {
    return 0;
}

// Folds every decoder error into -2; the decoder's own code survives only in the log.
int ConsumerUpdate::CheckReplyHeader(const uint8_t* message, uint32_t length, LumoPHeader* header) {
    const uint32_t rc = lumop_decode_header(message, length, header);
    KXLOG_INFO("lumop_decode_header: Error value %x", rc);
    if (rc != LUMOP_OK) {
        KXLOG_ERR("SWHOOK: Error in decoding Lumop Packet header [error code %u]", rc);
        return -2;
    }
    return 0;
}

int ConsumerUpdate::Remove_Files() {
    KXLOG_ENTER();
    // Some of these are the log's own intermediates: no log is written meanwhile.
    std::lock_guard<std::recursive_mutex> hold(OVRA_DilFilesMutex());
    for (const char* file : kExchangeFiles) {
        // A result of 0 means that the file is there. Removal is best effort: the outcome is
        // ignored and the method returns 0 regardless.
        if (OVRA_IsFilePresent(file) == 0) {
            OVRA_Remove_Files(file);
        }
    }
    KXLOG_EXIT();
    return 0;
}

// Blocks the calling thread for at least 4 seconds, 2000 ms after each of the two resets, before
// files and flags are cleared.
int ConsumerUpdate::ovra_cu_only_odl_case() {
    KXLOG_ENTER();
    OVRA_ResetPersistData();
    delay(kRecordSettleMs);
    OVRA_ResetCUPersistData();
    delay(kRecordSettleMs);
    Remove_Files();
    ovra_clear_usersel_cu_trigger();
    KXLOG_EXIT();
    return 0;
}

void ConsumerUpdate::ovra_clear_usersel_cu_trigger() {
    // ConsUpdt_triggered is cleared only along with a user selection, so callers that need it at 0
    // in every case also set it themselves.
    if (gusersel_cu_triggered.load() != 0) {
        gusersel_cu_triggered = 0;
        ConsUpdt_triggered = 0;
        KXLOG_INFO("User Selected CU information is cleared");
    }
}

void ConsumerUpdate::ovra_cu_reset_postdil_flag() {
    // Testing the flag first spares a persistent write and a 2-second wait when there is nothing
    // to reset.
    if (Obj_PersistData != nullptr && Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL != 0) {
        Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL = 0;
        OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
        delay(kRecordSettleMs);
        KXLOG_INFO("Reset the flag for Posting DIL");
    }
}

// Silent unless the user selected the update, so it has to run before
// ovra_clear_usersel_cu_trigger.
void ConsumerUpdate::ovra_if_usersel_inform_hmi(uint8_t status) {
    if (gusersel_cu_triggered.load() == 0) {
        return;
    }
    t_UserSelected_CUStatus = status;
    const uint8_t body = t_UserSelected_CUStatus;
    if (OVRA_SendMcMsg(OVRA_MSGQ_HMI, kOvraMainQueue, OVRA_USER_SELECT_CU_START_RES, sizeof(body),
                       &body) != 0) {
        KXLOG_ERR("Error in sending OVRA_USER_SELECT_CU_START_RES to HMI");
    }
}

int ConsumerUpdate::AnswerManager(const char* source, uint32_t command) {
    // Read once, so that the message and the log line carry the same value even if another thread
    // changes the flag in between.
    const uint8_t userSelected = gusersel_cu_triggered.load();
    const int rc = OVRA_SendMessageToQueue(kOvraMgrThreadName, source, command,
                                           sizeof(userSelected), &userSelected);
    if (rc != 0) {
        KXLOG_ERR("Error in sending %u to %s", command, kOvraMgrThreadName);
    } else {
        KXLOG_INFO("Sent %u with user selected = %u to %s", command, userSelected,
                   kOvraMgrThreadName);
    }
    return rc;
}

void ConsumerUpdate::EndFailedExchange(const char* source) {
    KXLOG_ENTER();
    KXLOG_ERR("SWHOOK:: Consumer update exchange failed, no update this time");
    // The HMI comes first because the next call clears the flag that this one tests.
    ovra_if_usersel_inform_hmi(0);
    ovra_clear_usersel_cu_trigger();
    Remove_Files();
    // Needed for an update the user didn't select, where the clearing above leaves this flag set.
    ConsUpdt_triggered = 0;
    AnswerManager(source, EOVRA_Manager_NoSWUpdateAvailable);
    KXLOG_EXIT();
}

// Deletes the earlier body and Lumop files and has DIL_TO_JSON run again, then posts the event
// that continues the exchange. Returns 0 only if both the conversion and the send succeed; after a
// failed conversion nothing is sent.
int ConsumerUpdate::RepostLog(const char* thread) {
    int rc = -2;
    {
        // Held over removal and rebuilding so that other holders of the mutex never meet the state
        // in between; the block ends before the send, so the queue call doesn't keep them waiting.
        std::lock_guard<std::recursive_mutex> hold(OVRA_DilFilesMutex());
        OVRA_Remove_Files(kDilBodyFile);
        OVRA_Remove_Files(kDilLumopFile);
        rc = DIL_TO_JSON();
    }
    if (rc != 0) {
        KXLOG_ERR(
            "DIL not present, so DIL need to be created & lumop encoded with new MID and Servce "
            "ID");
        return rc;
    }
    // Sender and receiver are the same thread: the event goes into its own queue to be handled
    // later, not within this call.
    rc = OVRA_SendMessageToQueue(thread, thread, OVRA_EVENT_KEPA_REPLY_ATTACK, 0, nullptr);
    if (rc != 0) {
        KXLOG_ERR("Error in sending %u to %s", OVRA_EVENT_KEPA_REPLY_ATTACK, thread);
    }
    return rc;
}

int ConsumerUpdate::ReportNoUpdate(const char* thread, const char* text) {
    KXLOG_INFO("%s", text);
    const int rc = OVRA_SendMessageToQueue(thread, thread, EOVRA_CU_OdlOnly, 0, nullptr);
    if (rc != 0) {
        KXLOG_ERR("Error in sending %u to %s", EOVRA_CU_OdlOnly, thread);
    }
    // Runs even when the send failed; the caller learns of that only through the return value.
    ovra_clear_cu_notcomplete();
    return rc;
}

void ConsumerUpdate::EndWithoutUpdate(const char* thread) {
    // The manager is answered first because the message carries the user selection, which
    // ovra_cu_only_odl_case clears. It also spares the manager the 4 seconds of waiting in there.
    AnswerManager(thread, EOVRA_Manager_NoSWUpdateAvailable);
    ovra_cu_only_odl_case();
    OVRA_Write_ImmPersist(PERSIST_SYSTEM_DATE);
    OVRA_Write_ImmPersist(PERSIST_IGNITION_COUNT);
    // Lowered last, after the resets and writes; with a user selection it was already cleared on
    // the way.
    ConsUpdt_triggered = 0;
}
