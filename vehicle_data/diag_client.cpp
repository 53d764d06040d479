/*
 * Sends this process's messages to the diagnostic service's queue. The public calls fill a record
 * and hand it to one helper, which opens a sender, sends and closes it again, so no handle or
 * other state is kept between calls. Answers take an extra step that checks the length and builds
 * the fixed-size routine record; the routine and DID variants differ in the command they send it
 * under.
 */
#include "vehicle_data/diag_client.h"

#include <cstring>

#include "platform/kxlog.h"
#include "platform/mc_queue.h"

namespace {

constexpr uint32_t kDidNoticeFirst = 151;
constexpr uint32_t kDidNoticeLast = 200;

// One message to the service on a sender of its own; `openFailure` when the
// service's queue can't be opened.
int SendToDiagService(uint32_t command, const void* data, uint32_t length, int openFailure) {
    McHandle sender = McOpenSender(kDiagServiceQueue);
    if (sender == nullptr) {
        KXLOG_ERR("Failed to open Destination Queue %s", kDiagServiceQueue);
        return openFailure;
    }
    const eQelStatus status = McSend(sender, kDiagServiceQueue, command, length, data);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Message couldn't send: command %u to %s (status %d)", command, kDiagServiceQueue,
                  status);
    }
    // Reached after a failed send too, so a sender that was opened is closed whatever the send
    // status.
    McClose(sender);
    return status;
}

// `command` and `id` are separate because routine answers go out under their own id, while DID
// answers share one command and are told apart by routineId.
int SendRoutineMessage(uint32_t command, uint32_t status, uint8_t transactionId,
                       const uint8_t* data, uint16_t length, uint32_t id) {
    // The record holds at most 4062 answer bytes; a longer answer would be cut
    // while its length claims more.
    if (length > kDiagMessageBufferBytes || (length > 0 && data == nullptr)) {
        KXLOG_ERR("Answer of %u bytes for id %u does not fit", length, id);
        return kDiagWrongLength;
    }
    DiagRoutineMessage message;
    // The whole 4073-byte record is sent whatever the answer's length, so the unused part must not
    // carry stack contents: a 24-byte answer is followed by 4038 zero bytes.
    std::memset(&message, 0, sizeof(message));
    message.routineId = id;
    message.statusCode = status;
    message.transactionId = transactionId;
    message.messageLength = length;
    // `data` may be null for an empty answer, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (length > 0) {
        std::memcpy(message.messageBuffer, data, length);
    }
    return SendToDiagService(command, &message, sizeof(message), -2);
}

}  // namespace

int sendOutboundDiagRequestfromApptoDiag(OutboundDiagRequest request) {
    return SendToDiagService(VS_DIAG_OUTBOUND_REQUEST, &request, sizeof(request), 2);
}

int OVRA_DiagSetDtcStatus(uint32_t bit, uint32_t state) {
    const DiagDtcStatus record = {bit, state};
    return SendToDiagService(VS_DIAG_SET_DTC_STATUS, &record, sizeof(record), 2);
}

int OVRA_DiagSendDidId(uint32_t id) {
    if (id < kDidNoticeFirst || id > kDidNoticeLast) {
        return kDiagIdOutOfRange;
    }
    const DiagIdNotice record = {id};
    return SendToDiagService(VS_DIAG_ID_NOTICE, &record, sizeof(record), 2);
}

int OVRA_DiagSendResponse(uint32_t status, uint8_t transactionId, const uint8_t* data,
                          uint16_t length, uint32_t id) {
    return SendRoutineMessage(id, status, transactionId, data, length, id);
}

int OVRA_DiagSendDidResponse(uint32_t status, uint8_t transactionId, const uint8_t* data,
                             uint16_t length, uint32_t id) {
    return SendRoutineMessage(VS_DIAG_DID_RESPONSE, status, transactionId, data, length, id);
}
