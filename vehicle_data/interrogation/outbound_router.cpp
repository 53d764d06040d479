/*
 * Receives an answer of the outbound diagnostic service, clamps its length and finds the one place
 * it belongs. A requester waiting for a single DID is offered the answer first; what it doesn't
 * take is classified and forwarded as a whole record to the DIL request thread, or dropped. The
 * order matters, because classification alone can't tell an awaited DID from a late one.
 */
#include "vehicle_data/interrogation/outbound_router.h"

#include <cstring>
#include <vector>

#include "frame/ovra_msgq.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"
#include "vehicle_data/interrogation/ecu_answers.h"
#include "vehicle_data/snapshot/did_request.h"

uint8_t resp_did_value[kOutboundAnswerDataBytes];
uint32_t OBbuff_length = 0;
bool g_didAnswerReady = false;
std::mutex g_mutex_dil_seq;
std::condition_variable g_cond_dil_seq;

namespace {

constexpr const char* kSource = "USBUPDT_MID";
constexpr const char* kDilThread = "OvraDILReqHandlerThread";

void LogBytes(const VSOutboundDiagResponsetoApp& a) {
    // The loop trusts ADataBufferLength, so the record must have been clamped before it gets here.
    for (uint32_t i = 0; i < a.ADataBufferLength; ++i) {
        KXLOG_INFO("Buf[%u]=%x", i, a.ADataBuffer[i]);
    }
}

void Forward(uint32_t id, const VSOutboundDiagResponsetoApp& a) {
    // The full fixed-size record is sent whatever the data length, so the receiver can check for
    // one exact size. A failed send is logged and not retried.
    if (OVRA_SendMessageToQueue(kDilThread, kSource, id, sizeof(a), &a) == 0) {
        KXLOG_INFO("Success: Sent the message [ID %x] from %s to %s successfully", id, kSource,
                   kDilThread);
    } else {
        KXLOG_ERR("Success: Sending message [ID %x] from %s to %s was unsuccessful", id, kSource,
                  kDilThread);
    }
}

}  // namespace

int OVRA_Response_for_Outbound_Data(void* handle) {
    KXLOG_ENTER();
    VSOutboundDiagResponsetoApp a;
    std::memset(&a, 0, sizeof(a));
    const uint32_t length = QelGetMsgLength(handle);
    // Only an exact size is accepted: a shorter message would leave fields at zero, and status 0
    // reads as positive.
    if (length != sizeof(a) || QelGetMsgData(handle, &a, sizeof(a)) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Message not received (%u bytes)", length);
        KXLOG_EXIT();
        return 0;
    }
    // Has to come before the hand-over, the logging and the forwarding, which all work with this
    // length.
    OVRA_ClampOutboundLength(&a);
    KXLOG_INFO("Message Received");
    KXLOG_INFO(
        "[AppID =%d\tStatus =%d\tADataBufferLength =%d\tSourceAddress =%X\tTargetAddress "
        "=%X\tADataBuffer =%p\t]",
        a.AppID, a.Status, a.ADataBufferLength, a.SourceAddress, a.TargetAddress,
        static_cast<const void*>(a.ADataBuffer));
    // The answer to the DID the log writer waits for is its own, whatever its
    // kind and status (an ECU that did not answer comes as status 2).
    if (OVRA_TakeAwaitedDidAnswer(a)) {
        KXLOG_EXIT();
        return 0;
    }
    switch (OVRA_ClassifyOutboundAnswer(a)) {
        case OutboundAnswerKind::kAvailability:
            KXLOG_INFO("Got response for D100");
            KXLOG_INFO("AppID [got from Diag] =%d", a.AppID);
            LogBytes(a);
            Forward(OVRA_OB_FWD_D100_MESSAGE, a);
            break;
        // Such an answer may carry no service id, so it can't be told which request failed; it
        // takes the same message as the availability answers.
        case OutboundAnswerKind::kNoAnswer:
            Forward(OVRA_OB_FWD_D100_MESSAGE, a);
            break;
        case OutboundAnswerKind::kDataBlob:
            KXLOG_INFO("AppID[received for Data Blob] = %x", a.AppID);
            Forward(OVRA_OB_FWD_DBDID_MESSAGE, a);
            break;
        case OutboundAnswerKind::kDtc: {
            KXLOG_INFO("Got response for DTC's in ECU");
            // 23 bytes make (23 - 3) / 4 = 5 DTCs. This number is for the log and is not capped,
            // whereas the list below stops at kOdlDtcCapacity.
            const int count = a.ADataBufferLength >= 3 ? (a.ADataBufferLength - 3) / 4 : 0;
            KXLOG_INFO("APPID [%d] has DTC's = %d", a.AppID, count);
            KXLOG_INFO("Print all DTC's");
            const std::vector<uint32_t> dtcs = OVRA_DtcValuesOf(a);
            for (size_t i = 0; i < dtcs.size(); ++i) {
                KXLOG_INFO("DTC %zu Data = %X", i, dtcs[i]);
            }
            LogBytes(a);
            // The raw record is forwarded and not the decoded list, so the receiver decodes it
            // again.
            Forward(OVRA_OB_FWD_DTC_MESSAGE, a);
            break;
        }
        case OutboundAnswerKind::kSingleDid:
            // Nobody waits for it: a late answer to an earlier DID.
            KXLOG_ERR("DID answer [AppID %x] that no one waits for: dropped", a.AppID);
            break;
    }
    KXLOG_EXIT();
    return 0;
}
