#include "tools/sim/peers/outbound_diag_service.h"

#include <algorithm>

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

namespace {

void DecodeAnswer(const std::vector<uint8_t>& p, Fields* f) {
    const uint16_t length = DiagServicePeer::ReadU16(p, 8);
    f->emplace_back("status", std::to_string(ReadU32(p, 0)));
    f->emplace_back("appId", Hex(ReadU32(p, 4)));
    f->emplace_back("length", std::to_string(length));
    f->emplace_back("sourceAddress", Hex(ReadU8(p, 10)));
    f->emplace_back("targetAddress", Hex(ReadU8(p, 11)));
    f->emplace_back("data", DiagServicePeer::HexBytes(
                                p, OutboundDiagPeer::kAnswerDataOffset,
                                std::min<size_t>(length, OutboundDiagPeer::kAnswerDataBytes)));
}

}  // namespace

void OutboundDiagPeer::DecodeSent(SimMessage* m) const {
    static const std::vector<MessageSpec> sent = {
        {kOutboundResponse, "VS_DIAG_OUTBOUND_RESPONSE", static_cast<int>(kAnswerRecordSize),
         &DecodeAnswer},
    };
    DecodeWith(sent, m);
}

std::vector<uint8_t> OutboundDiagPeer::AnswerRecord(const Answer& answer) {
    if (answer.data.size() > kAnswerDataBytes) {
        return {};
    }
    std::vector<uint8_t> p;
    p.reserve(kAnswerRecordSize);
    PutU32(&p, answer.status);
    PutU32(&p, answer.appId);
    p.push_back(static_cast<uint8_t>(answer.data.size()));
    p.push_back(static_cast<uint8_t>(answer.data.size() >> 8));
    p.push_back(answer.sourceAddress);
    p.push_back(answer.targetAddress);
    p.resize(kAnswerDataOffset, 0);
    p.insert(p.end(), answer.data.begin(), answer.data.end());
    p.resize(kAnswerRecordSize, 0);
    return p;
}

OutboundDiagPeer::Answer OutboundDiagPeer::AnswerTo(const DiagServicePeer::OutboundRequest& request,
                                                    uint32_t status,
                                                    const std::vector<uint8_t>& data) {
    Answer a;
    a.status = status;
    a.appId = request.appId;
    a.sourceAddress = request.targetAddress;
    a.targetAddress = request.sourceAddress;
    a.data = data;
    return a;
}

bool OutboundDiagPeer::SendAnswer(PeerContext& ctx, const Answer& answer) {
    const std::vector<uint8_t> record = AnswerRecord(answer);
    return !record.empty() && ctx.Send(kOutboundResponse, record);
}

QUARV_SIM_PEER(OutboundDiagPeer, OutboundDiagPeer::kQueue);

}  // namespace quarv_sim
