// The two framework timers of the DIL request thread: one bounds the running
// phase of a generation, one the generation as a whole. Each expiry arrives
// on the thread's own queue from "TIMER"; a deadline kept beside each timer
// tells a due expiry from one that a re-arm overtook.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/kx_timer.h"

using DilClock = std::chrono::steady_clock;

class DilTimer {
  public:
    explicit DilTimer(uint32_t command) : command_(command) {}
    ~DilTimer();
    DilTimer(const DilTimer&) = delete;
    DilTimer& operator=(const DilTimer&) = delete;

    // Creates the timer on the thread's queue (which must exist); false when it can't.
    bool Create();
    // Expires `seconds` of the unit's time from now (scaled by the platform).
    void Arm(long seconds);
    void Stop();
    bool Armed() const { return armed_; }
    // True when the armed deadline has passed.
    bool Due(DilClock::time_point now) const { return armed_ && now >= deadline_; }

  private:
    const uint32_t command_;
    KX_TimerHandle timer_ = nullptr;
    bool armed_ = false;
    DilClock::time_point deadline_;
};
