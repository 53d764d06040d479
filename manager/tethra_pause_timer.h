// The phone-link pause timer of the manager. Its expiry tells the install
// thread that the phone did not answer a download pause in time; once the
// phone has answered, the expiry is stale and must not follow.
#pragma once

#include "platform/kx_timer.h"

// Made known by the manager thread when it creates the timer.
void OVRA_PublishTethraPauseTimer(KX_TimerHandle timer);
// Disarms a pending expiry; for the handler of the phone's pause answer, on any thread.
void OVRA_StopTethraPauseTimer();
