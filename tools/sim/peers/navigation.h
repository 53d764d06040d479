// The navigation framework: releases its resources for a map update.
#pragma once

#include "tools/sim/peers/resource_release.h"

namespace quarv_sim {

class NavigationPeer : public ResourceReleasePeer {
  public:
    static constexpr const char* kQueue = "NAV_FRAMEWORK_IF";
    std::string Queue() const override { return kQueue; }
};

}  // namespace quarv_sim
