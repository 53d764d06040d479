// What the navigation framework and the voice-control manager share: before a
// map update the unit asks each to release its resources (29952, no body) and
// each answers 29953 with a u32 status (0 released, 1 or 2 still in use).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/peer.h"

namespace quarv_sim {

class ResourceReleasePeer : public Peer {
  public:
    static constexpr uint32_t kReleaseReq = 29952;  // 0x7500
    static constexpr uint32_t kReleaseRes = 29953;  // 0x7501
    static constexpr uint32_t kReleased = 0;

    void Decode(SimMessage* m) const override;
    void DecodeSent(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;

    // The status of later answers; false: requests go unanswered.
    void SetAnswer(bool answer, uint32_t status = kReleased);
    int ReleaseRequests() const;
    // Commands other than the release request, in arrival order.
    std::vector<uint32_t> OtherCommands() const;

  protected:
    // Names of the peer's own further commands (none by default).
    virtual const std::vector<MessageSpec>& ExtraSpecs() const;

  private:
    mutable std::mutex mutex_;
    bool answer_ = true;
    uint32_t status_ = kReleased;
    int requests_ = 0;
    std::vector<uint32_t> others_;
};

}  // namespace quarv_sim
