// The power manager's levels and their answers.
#pragma once

#include <cstdint>

#include "platform/qel_lifecycle.h"

// Subscribes the level notifications and attaches the resend commands; 9 for
// a level other than 4, 5 or 6.
eQelStatus PowerRegisterForOnWakeupLevel(void* h, uint32_t level, bool eshutdown);

eQelStatus OnPowerLevelWakeup(void* h);
eQelStatus OnPowerLevelResume(void* h);
eQelStatus OnPowerLevelResendWakeup(void* h);
eQelStatus OnPowerLevelShutdown(void* h);
eQelStatus OnPowerLevelResendShutdown(void* h);
eQelStatus OnPowerLevelSuspend(void* h);
eQelStatus OnPowerLevelResendSuspend(void* h);
eQelStatus OnPowerLevelEShutdown(void* h);
eQelStatus OnPowerLevelResendEShutdown(void* h);
