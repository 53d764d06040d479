// One-shot timers of the framework. An armed timer that expires sends its
// command, without data, from the source "TIMER" to the queue of the sender it
// was created with. Arming again replaces the pending expiry; a stopped or
// deleted timer sends nothing from the moment the call returns. Durations are
// scaled by the platform's time scale (qel::ScaledMs).
#pragma once

#include <cstdint>

#include "platform/mc_queue.h"
#include "platform/qel_types.h"

// Source name of every expiry.
inline constexpr const char* kKxTimerSource = "TIMER";

// What a timer does: expire after seconds + milliseconds and send `command`.
struct KX_TimerSpec {
    uint32_t seconds;
    uint32_t milliseconds;
    uint32_t repeat;  // 0: one-shot, the only kind there is
    uint32_t command;
};

struct KxTimer;
typedef KxTimer* KX_TimerHandle;

// A disarmed timer that sends to the queue `sender` was opened on (the timer
// opens its own sender, so the caller may close `sender`); null when the description
// asks for a repeat or the queue does not exist.
KX_TimerHandle KX_TimerCreate(const KX_TimerSpec* spec, McHandle sender);
// Arms the timer with the description's time and command, replacing a pending expiry;
// a time of 0 stops it.
eQelStatus KX_TimerSetTime(KX_TimerHandle timer, const KX_TimerSpec* spec);
// Disarms the timer; a pending expiry never comes.
eQelStatus KX_TimerStop(KX_TimerHandle timer);
// Disarms and frees the timer.
eQelStatus KX_TimerDelete(KX_TimerHandle timer);
