/*
 * Pairs a framework timer, whose expiry wakes the thread through its queue, with a deadline that
 * alone decides whether the time is up. Create comes before Arm; without a timer the deadline
 * still counts, but no expiry wakes the thread.
 */
#include "vehicle_data/dil/dil_timers.h"

#include "platform/kxlog.h"
#include "platform/mc_queue.h"
#include "platform/unit_time.h"
#include "vehicle_data/dil/dil_messages.h"

DilTimer::~DilTimer() {
    if (timer_ != nullptr) {
        KX_TimerDelete(timer_);
    }
}

bool DilTimer::Create() {
    // A repeated call keeps the existing timer.
    if (timer_ != nullptr) {
        return true;
    }
    McHandle own = McOpenSender(kOvraDilThread);
    if (own == nullptr) {
        return false;
    }
    const KX_TimerSpec spec = {0, 0, 0, command_};
    timer_ = KX_TimerCreate(&spec, own);
    McClose(own);
    if (timer_ == nullptr) {
        KXLOG_ERR("Timer %u of the DIL thread can't be created", command_);
    }
    return timer_ != nullptr;
}

void DilTimer::Arm(long seconds) {
    // Negative seconds become 0 before the cast, which would otherwise turn them into a huge wait.
    const uint64_t ms = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0;
    deadline_ = DilClock::now() + std::chrono::milliseconds(qel::ScaledMs(ms));
    armed_ = true;
    const KX_TimerSpec spec = {static_cast<uint32_t>(ms / 1000), 0, 0, command_};
    if (ms == 0) {
        // Due at once: the caller moves on without waiting for an expiry.
        return;
    }
    if (timer_ == nullptr || KX_TimerSetTime(timer_, &spec) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Timer %u of the DIL thread can't be armed", command_);
    }
}

void DilTimer::Stop() {
    // With armed_ cleared, an expiry already in the queue no longer finds the timer due.
    armed_ = false;
    if (timer_ != nullptr) {
        KX_TimerStop(timer_);
    }
}
