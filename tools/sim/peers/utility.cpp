/*
 * Sends the log request on demand and collects the unit's answers: OnMessage appends to a list
 * under mutex_, and Answers returns a copy of it, so another thread can read while messages
 * arrive.
 */
#include "tools/sim/peers/utility.h"

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

namespace {

void DecodeLogDone(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("present", std::to_string(ReadU8(p, 0)));
    f->emplace_back("path", ReadText(p, 1, 256));
}

}  // namespace

void UtilityPeer::Decode(SimMessage* m) const {
    static const std::vector<MessageSpec> received = {
        {kLogDone, "OVRA_UTIL_GEN_DIL_DONE", static_cast<int>(kLogDoneSize), &DecodeLogDone},
    };
    DecodeWith(received, m);
}

void UtilityPeer::DecodeSent(SimMessage* m) const {
    static const std::vector<MessageSpec> sent = {
        {kGenerateLog, "OVRA_UTIL_GEN_DIL", 0, nullptr},
    };
    DecodeWith(sent, m);
}

void UtilityPeer::OnMessage(const SimMessage& m, PeerContext&) {
    // An ill-sized answer leaves no entry; the reads below need 1 flag byte + 256 path bytes =
    // 257.
    if (m.command != kLogDone || !m.sizeOk) {
        return;
    }
    LogDone d;
    // A flag of 2 counts as present here, while DecodeLogDone shows the raw "2".
    d.present = ReadU8(m.payload, 0) != 0;
    d.path = ReadText(m.payload, 1, 256);
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(d));
}

bool UtilityPeer::RequestLog(PeerContext& ctx) {
    return ctx.Send(kGenerateLog);
}

std::vector<UtilityPeer::LogDone> UtilityPeer::Answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

QUARV_SIM_PEER(UtilityPeer, UtilityPeer::kQueue);

}  // namespace quarv_sim
