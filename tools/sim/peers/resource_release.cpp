/*
 * Answers the unit's release requests with a configurable status, or leaves them unanswered, and
 * keeps count of them and of the other commands that arrive. Derived peers add names for their own
 * commands through ExtraSpecs, which affects decoding only.
 */
#include "tools/sim/peers/resource_release.h"

namespace quarv_sim {

namespace {

void DecodeStatus(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("status", std::to_string(ReadU32(p, 0)));
}

}  // namespace

void ResourceReleasePeer::Decode(SimMessage* m) const {
    // Built anew on each call because ExtraSpecs is virtual: a static list would keep the names of
    // whichever derived peer decoded first.
    std::vector<MessageSpec> specs = {{kReleaseReq, "OVRA_RELEASE_RESOURCE_REQ", 0, nullptr}};
    const auto& extra = ExtraSpecs();
    specs.insert(specs.end(), extra.begin(), extra.end());
    DecodeWith(specs, m);
}

void ResourceReleasePeer::DecodeSent(SimMessage* m) const {
    static const std::vector<MessageSpec> sent = {
        {kReleaseRes, "OVRA_RELEASE_RESOURCE_RES", 4, &DecodeStatus}};
    DecodeWith(sent, m);
}

void ResourceReleasePeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    if (m.source != kUnitQueue) {
        return;
    }
    bool answer;
    uint32_t status;
    {
        // Recording the request and reading the answer share one lock, which is released before
        // Send.
        std::lock_guard<std::mutex> lock(mutex_);
        if (m.command != kReleaseReq) {
            others_.push_back(m.command);
            return;
        }
        ++requests_;
        answer = answer_;
        status = status_;
    }
    if (answer) {
        std::vector<uint8_t> p;
        PutU32(&p, status);
        ctx.Send(kReleaseRes, p);
    }
}

void ResourceReleasePeer::SetAnswer(bool answer, uint32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
    status_ = status;
}

int ResourceReleasePeer::ReleaseRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<uint32_t> ResourceReleasePeer::OtherCommands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return others_;
}

const std::vector<MessageSpec>& ResourceReleasePeer::ExtraSpecs() const {
    static const std::vector<MessageSpec> none;
    return none;
}

}  // namespace quarv_sim
