// Every wait of the system goes through here so that tests can shrink time.
#pragma once

#include <cstdint>

// QNX-style pause in milliseconds, scaled by the platform's time scale; each
// one is logged in zone KX_ZONE_PAUSE.
int delay(unsigned int milliseconds);

namespace qel {

// The scaled length of a wait of `milliseconds` (at least 1 ms for a non-zero wait).
uint64_t ScaledMs(uint64_t milliseconds);
// Sleeps `milliseconds` as they are (no scale, nothing logged); 0, or -1 on an error.
int SleepMs(uint64_t milliseconds);

}  // namespace qel
