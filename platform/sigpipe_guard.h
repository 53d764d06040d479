// Keeps the SIGPIPE of a write to a pipe whose reader has gone from ending the
// process while the guard lives, in the calling thread: such a write fails with
// EPIPE instead, and the signal it raised is dropped when the guard goes.
#pragma once

#include <signal.h>

namespace qel {

class SigpipeGuard {
  public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t saved_;
    bool blocked_ = false;
    bool wasPending_ = false;  // a SIGPIPE from before the guard is not ours to drop
};

}  // namespace qel
