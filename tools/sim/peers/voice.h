// The voice-control manager: releases its resources for a map update and is
// told when the voice image was deleted and when the map update completed.
#pragma once

#include "tools/sim/peers/resource_release.h"

namespace quarv_sim {

class VoicePeer : public ResourceReleasePeer {
  public:
    static constexpr const char* kQueue = "VCA_MGR_QUEUE";
    static constexpr uint32_t kRestartReq = 29954;            // 0x7502, voice image deleted
    static constexpr uint32_t kBgMapUpdateCompleted = 29955;  // 0x7503
    std::string Queue() const override { return kQueue; }

  protected:
    const std::vector<MessageSpec>& ExtraSpecs() const override;
};

}  // namespace quarv_sim
