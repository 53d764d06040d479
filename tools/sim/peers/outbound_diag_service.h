// The outbound diagnostic service: carries the unit's UDS requests to the
// other ECUs (they reach it through the diagnostic service) and brings each
// ECU's answer back to the unit's main thread as 0xF00A.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sim/peer.h"
#include "tools/sim/peers/diag_service.h"

namespace quarv_sim {

class OutboundDiagPeer : public Peer {
  public:
    static constexpr const char* kQueue = "VS_OutBoundDiagService";
    static constexpr uint32_t kOutboundResponse = 0xF00A;
    // {u32 Status; u32 AppID; u16 ADataBufferLength; u8 SourceAddress; u8 TargetAddress;
    //  u8 unused[4]; u8 ADataBuffer[4095]}.
    static constexpr size_t kAnswerRecordSize = 4111;
    static constexpr size_t kAnswerDataOffset = 16;
    static constexpr size_t kAnswerDataBytes = 4095;

    struct Answer {
        uint32_t status = 0;  // 0 positive
        uint32_t appId = 0;   // the request's AppID, echoed
        uint8_t sourceAddress = 0;
        uint8_t targetAddress = 0;
        std::vector<uint8_t> data;  // UDS answer, response service id first
    };

    std::string Queue() const override { return kQueue; }
    void DecodeSent(SimMessage* m) const override;

    // The answer record; empty when the data does not fit its buffer.
    static std::vector<uint8_t> AnswerRecord(const Answer& answer);
    // The answer of the ECU addressed by `request`: its AppID echoed, from the
    // ECU back to the requester.
    static Answer AnswerTo(const DiagServicePeer::OutboundRequest& request, uint32_t status,
                           const std::vector<uint8_t>& data);

    // Sends 0xF00A with the answer to the unit; false when it does not fit or
    // the send fails.
    bool SendAnswer(PeerContext& ctx, const Answer& answer);
};

}  // namespace quarv_sim
