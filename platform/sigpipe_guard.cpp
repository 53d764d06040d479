/*
 * Blocks SIGPIPE for the calling thread, then takes back a signal raised meanwhile before
 * restoring the old mask.
 */
#include "platform/sigpipe_guard.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>

namespace qel {

namespace {

sigset_t PipeSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool PipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

SigpipeGuard::SigpipeGuard() {
    const sigset_t set = PipeSet();
    blocked_ = pthread_sigmask(SIG_BLOCK, &set, &saved_) == 0;
    wasPending_ = blocked_ && PipePending();
}

SigpipeGuard::~SigpipeGuard() {
    if (!blocked_) {
        return;
    }
    // Must happen while the signal is still blocked: restoring the mask first would deliver it.
    if (!wasPending_ && PipePending()) {
        const sigset_t set = PipeSet();
        const timespec now = {0, 0};
        // The zero timeout makes this a poll, repeated only when interrupted.
        while (sigtimedwait(&set, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    (void)pthread_sigmask(SIG_SETMASK, &saved_, nullptr);  // restoring a mask it read cannot fail
}

}  // namespace qel
