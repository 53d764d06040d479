/*
 * Builds three-byte UDS requests and hands them to the diagnostic service without waiting for an
 * answer. The senders fill one common record and differ in target, bytes and AppID. A return of 0
 * therefore means only that the request was handed over; the answer arrives separately and is
 * matched by the AppID.
 */
#include "vehicle_data/interrogation/ecu_requests.h"

#include <cstring>

#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "vehicle_data/diag_client.h"
#include "vehicle_data/interrogation/outbound_answer.h"

OutboundDiagRequest OVRA_BuildOutboundRequest(uint8_t target, uint8_t sid, uint8_t b1, uint8_t b2,
                                              uint32_t appId) {
    OutboundDiagRequest r;
    // Clears the unused data bytes and any padding too, so no stack contents leave with the
    // record.
    std::memset(&r, 0, sizeof(r));
    r.ADataBufferLength = 3;
    r.SourceAddress = kOvraDiagAddress;
    r.TargetAddress = target;
    r.ADataBuffer[0] = sid;
    r.ADataBuffer[1] = b1;
    r.ADataBuffer[2] = b2;
    qel::CopyBounded(r.appName, "USBUPDT_MID");
    r.AppID = appId;
    return r;
}

int OVRA_CheckECUAvilability(int32_t ecuId) {
    KXLOG_ENTER();
    const uint32_t id = static_cast<uint32_t>(ecuId);
    // The address is the low byte of the id: 0x726 goes to 0x26, while the AppID keeps 0x726 so
    // that the answer finds its ECU.
    const uint8_t target = static_cast<uint8_t>(id & 0xFF);
    KXLOG_INFO("AppID [sent to Diag] =%d", ecuId);
    KXLOG_INFO("Value of ECU = %x and that sent to diag = %x", id, target);
    const int sent = sendOutboundDiagRequestfromApptoDiag(
        OVRA_BuildOutboundRequest(target, 0x22, 0xD1, 0x00, id));
    if (sent == 0) {
        KXLOG_INFO("Success in sending availability check for ECU %x", id);
    } else {
        KXLOG_ERR("Error in sending availability check for ECU %x", id);
    }
    KXLOG_EXIT();
    return sent == 0 ? 0 : -2;
}

int OVRA_GetDTCforECU(int32_t ecuId) {
    KXLOG_ENTER();
    const uint32_t id = static_cast<uint32_t>(ecuId);
    // The AppID is the same as that of the probe, so the two answers of an ECU are told apart by
    // their data and not by this tag.
    const int sent = sendOutboundDiagRequestfromApptoDiag(
        OVRA_BuildOutboundRequest(static_cast<uint8_t>(id & 0xFF), 0x19, 0x02, 0x08, id));
    if (sent == 0) {
        KXLOG_INFO("Sucess in sending sendOutboundDiagRequestfromApptoDiag()");
    } else {
        KXLOG_ERR("Unable to send sendOutboundDiagRequestfromApptoDiag()");
    }
    KXLOG_EXIT();
    return sent == 0 ? 0 : -2;
}

uint8_t OVRA_SendDataBlobRequests() {
    KXLOG_ENTER();
    uint8_t sent = 0;
    for (int i = 0; i < 4; ++i) {
        // For the first DID, 0xF111, the request bytes are 22 F1 11 and the AppID is 0xF111DB.
        const uint16_t did = kDataBlobDids[i];
        const OutboundDiagRequest r =
            OVRA_BuildOutboundRequest(kOvraDiagAddress, 0x22, static_cast<uint8_t>(did >> 8),
                                      static_cast<uint8_t>(did & 0xFF), kDataBlobAppIds[i]);
        if (sendOutboundDiagRequestfromApptoDiag(r) == 0) {
            KXLOG_INFO(
                "(sendOutboundDiagRequestfromApptoDiag Success for AppID [Sent for Data Blob] = "
                "%x)",
                kDataBlobAppIds[i]);
            // The bit is the table position, so a failed request leaves a gap: if only the second
            // one fails, the result is 0x0D. All four sent give 0x0F.
            sent = static_cast<uint8_t>(sent | (1u << i));
        } else {
            KXLOG_ERR(
                "(sendOutboundDiagRequestfromApptoDiag Error for AppID [Sent for Data Blob] = %x)",
                kDataBlobAppIds[i]);
        }
    }
    KXLOG_EXIT();
    return sent;
}

int SendReqtoOBforDataBlobValues() {
    // A partial success counts as 0; a caller that must know which requests went out needs the
    // mask.
    return OVRA_SendDataBlobRequests() != 0 ? 0 : -2;
}
