// The framework's timers are not part of the platform yet: no timer can be
// made, so a phone-link pause waits for the phone's own answer.
#include "manager/pause_timer.h"

#include "platform/kxlog.h"

void* OvraPauseTimerCreate(uint32_t, uint32_t, McHandle) {
    KXLOG_ERR("%s: timer service not available yet", __func__);
    return nullptr;
}

void OvraPauseTimerArm(void*, uint32_t) {
    KXLOG_ERR("%s: timer service not available yet", __func__);
}
