/*
 * Sorts answers by their first bytes, with AppID and status as tie-breakers, and bounds their
 * length for later readers.
 */
#include "vehicle_data/interrogation/outbound_answer.h"

int OVRA_DataBlobIndex(uint32_t appId) {
    for (int i = 0; i < 4; ++i) {
        if (kDataBlobAppIds[i] == appId) {
            return i;
        }
    }
    return -1;
}

OutboundAnswerKind OVRA_ClassifyOutboundAnswer(const VSOutboundDiagResponsetoApp& a) {
    const uint8_t* d = a.ADataBuffer;
    // Data is tested before status, so a status-2 answer that carries 22 D1 00 still counts as an
    // availability answer.
    if (d[0] == 0x62 || d[0] == 0x22) {
        if (d[1] == 0xD1 && d[2] == 0x00) {
            return OutboundAnswerKind::kAvailability;
        }
        return OVRA_DataBlobIndex(a.AppID) >= 0 ? OutboundAnswerKind::kDataBlob
                                                : OutboundAnswerKind::kSingleDid;
    }
    if (d[0] == 0x59 || d[0] == 0x19) {
        return OutboundAnswerKind::kDtc;
    }
    return a.Status == kOutboundStatusNoAnswer ? OutboundAnswerKind::kNoAnswer
                                               : OutboundAnswerKind::kSingleDid;
}

void OVRA_ClampOutboundLength(VSOutboundDiagResponsetoApp* a) {
    if (a->ADataBufferLength > kOutboundAnswerDataBytes) {
        a->ADataBufferLength = static_cast<uint16_t>(kOutboundAnswerDataBytes);
    } else if (a->ADataBufferLength < 3) {
        // Two bytes become 0, while three stay: a DTC answer without records is valid.
        a->ADataBufferLength = 0;
    }
}
