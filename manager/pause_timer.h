// The one-shot timer that bounds the wait for the phone's answer to a
// download pause; its expiry arrives through `sender` as `command` from the
// source "TIMER".
#pragma once

#include <cstdint>

#include "platform/mc_queue.h"

// Null when no timer can be made.
void* OvraPauseTimerCreate(uint32_t seconds, uint32_t command, McHandle sender);
// Arms (or re-arms) the timer for `seconds`.
void OvraPauseTimerArm(void* timer, uint32_t seconds);
