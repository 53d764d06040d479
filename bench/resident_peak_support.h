// The peak resident memory of the unit's process over a stretch of a benchmark:
// its resident size read every few milliseconds on a thread of this one, beside
// the kernel's own high-water mark, which on a machine of many processors may lag
// behind a short peak (the extraction's buffers live for a fraction of a second).
#pragma once

#include <atomic>
#include <thread>

#include "tools/sim/scenario.h"

namespace bench {

class ResidentPeak {
  public:
    explicit ResidentPeak(const quarv_sim::Scenario& sim);
    ~ResidentPeak();
    ResidentPeak(const ResidentPeak&) = delete;
    ResidentPeak& operator=(const ResidentPeak&) = delete;

    // The highest of the sizes read so far and the kernel's mark, in KiB; -1 when
    // the unit runs no more. Read it before the unit is stopped.
    long Kb() const;

  private:
    const quarv_sim::Scenario& sim_;
    std::atomic<long> highest_{-1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace bench
