/*
 * Carries a partition checksum request from the diagnostic service to the background worker and
 * brings the worker's result back as a diagnostic answer. The two entry points run at different
 * times and share no state: sender queue, transaction id and routine id travel through the worker
 * inside the request and come back in the response. The returned routine id then selects the
 * answer format. Both entry points return 0 whatever happens, so failures show only in the log or
 * in the status of the answer.
 */
#include "vehicle_data/checksum/checksum_handlers.h"

#include <cstring>

#include "frame/ovra_msgq.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"
#include "vehicle_data/checksum/checksum_records.h"
#include "vehicle_data/checksum/checksum_types.h"
#include "vehicle_data/diag/diag_request.h"
#include "vehicle_data/diag_records.h"
#include "vehicle_data/diag_responses.h"

namespace {

// Lowest byte first, independent of the processor's byte order: 0x12345678 is stored as 78 56 34
// 12.
void PutLittle32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void AnswerRoutine31(const PartitionChecksumResponse& r) {
    // Routine 31 has an eight-byte answer: the checksum takes the first four bytes and the rest
    // stay zero. A failure sends all eight as zeros, so the status alone tells it from a checksum
    // of 0.
    uint8_t data[8] = {};
    const uint8_t tid = static_cast<uint8_t>(r.transactionId);
    if (r.ok == 1) {
        PutLittle32(data, r.checksum);
        const int sent = OVRA_DiagResponse_31(kDiagStatusSuccess, tid, data, sizeof(data));
        if (sent == 0) {
            KXLOG_INFO("Diag PartitionChecksum  0x%llx is successfully sent to Diag module",
                       static_cast<unsigned long long>(r.checksum));
        } else {
            KXLOG_ERR("Diag PartitionChecksum  is not sent, error : %d", sent);
        }
        return;
    }
    const int sent = OVRA_DiagResponse_31(kDiagStatusFailure, tid, data, sizeof(data));
    if (sent == 0) {
        KXLOG_INFO("Diag NACK  is successfully sent to Diag module");
    } else {
        KXLOG_ERR("Diag NACK  is not sent ,error : %d", sent);
    }
}

// Routine 178 answers with four bytes, just the checksum. One send serves both outcomes, with
// zeros behind the failure status.
void AnswerRoutine178(const PartitionChecksumResponse& r) {
    uint8_t data[4] = {};
    const bool ok = r.ok == 1;
    if (ok) {
        PutLittle32(data, r.checksum);
    }
    const int sent =
        OVRA_DiagResponse_178(ok ? kDiagStatusSuccess : kDiagStatusFailure,
                              static_cast<uint8_t>(r.transactionId), data, sizeof(data));
    if (sent == 0) {
        KXLOG_INFO("Diag PartitionChecksum  0x%x is successfully sent to Diag module",
                   ok ? r.checksum : 0u);
    } else {
        KXLOG_ERR("Diag PartitionChecksum  is not sent, error : %d", sent);
    }
}

}  // namespace

eQelStatus OVRA_PartitionChecksumCB(void* app) {
    KXLOG_ENTER();
    KXLOG_INFO("SWHOOK::Received Get Partition Checksum request");
    DiagRoutineMessage message;
    if (OVRA_ReadDiagRoutineMessage(app, &message) != 0) {
        KXLOG_ERR("Failed to read the data from the diag");
        return 0;
    }
    PartitionChecksumRequest request;
    // Zeroed first so that the bytes behind the end of the source name don't carry old stack
    // contents into the queue.
    std::memset(&request, 0, sizeof(request));
    qel::CopyBounded(request.source, QelGetMsgSrc(app));
    request.transactionId = message.transactionId;
    request.routineId = QelGetMsgCommand(app);
    // Routine 178 names no partition and stands for the application partition. Routine 31 gives
    // the type in its first data byte; without data that byte is 0, a type the worker answers with
    // a failure.
    request.partitionType = request.routineId == OVRA_DIAG_PARTITION_CHECKSUM_DID
                                ? static_cast<uint32_t>(OVRA_PART_APPS)
                                : message.messageBuffer[0];
    KXLOG_INFO("Partition type [requested from Diag] = %d", request.partitionType);
    if (OVRA_SendMessageToQueue(kBgWorkerQueue, kChecksumSource, OVRA_PARTITION_CHECKSUM_REQ,
                                sizeof(request), &request) == 0) {
        KXLOG_INFO("Posted the message to OVRA Background worker thread ");
    } else {
        KXLOG_ERR("Failed to Post message to OVRA Background worker thread");
    }
    KXLOG_EXIT();
    return 0;
}

eQelStatus OVRA_PartitionChecksumResponder(void* app) {
    KXLOG_ENTER();
    KXLOG_INFO("SWHOOK::Received Partition Checksum response from background worker thread");
    PartitionChecksumResponse response;
    std::memset(&response, 0, sizeof(response));
    // The record is packed and of fixed size, so a payload of any other length can't be a response
    // and is dropped before its fields are used.
    if (QelGetMsgLength(app) != sizeof(response) ||
        QelGetMsgData(app, &response, sizeof(response)) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Failed to read the data from the diag");
        return 0;
    }
    // The terminator is forced so that the comparison and the log line below stop inside the
    // field.
    response.source[sizeof(response.source) - 1] = '\0';
    if (std::strcmp(response.source, kDiagServiceQueue) != 0) {
        KXLOG_ERR("Requester (%s) not supported at this time", response.source);
        return 0;
    }
    switch (response.routineId) {
        case OVRA_DIAG_PARTITION_CHECKSUM:
            AnswerRoutine31(response);
            break;
        case OVRA_DIAG_PARTITION_CHECKSUM_DID:
            AnswerRoutine178(response);
            break;
        default:
            KXLOG_ERR("Message ID (%d) not supported at this time", response.routineId);
            break;
    }
    KXLOG_EXIT();
    return 0;
}
