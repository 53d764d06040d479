/*
 * Passes the timer's handle from the thread that creates it to the one that stops it, through an
 * atomic that is null until published.
 */
#include "manager/tethra_pause_timer.h"

#include <atomic>

#include "platform/kxlog.h"

namespace {
std::atomic<KX_TimerHandle> g_tethraPauseTimer{nullptr};
}  // namespace

void OVRA_PublishTethraPauseTimer(KX_TimerHandle timer) {
    g_tethraPauseTimer.store(timer);
}

void OVRA_StopTethraPauseTimer() {
    KX_TimerHandle timer = g_tethraPauseTimer.load();
    if (timer != nullptr && KX_TimerStop(timer) == QEL_STATUS_SUCCESS) {
        KXLOG_INFO("SWHOOK:: KEPA download pause answered, time-out disarmed");
    }
}
