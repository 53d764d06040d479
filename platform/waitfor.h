// QNX-style wait for a path to appear.
#pragma once

// Polls every `poll_ms` for `path` to exist, for at most `maxwait_ms`; both are
// scaled by the platform's time scale. 0 when the path exists, -1 with errno
// ETIMEDOUT when it did not appear in time (EINVAL for a bad argument).
int waitfor(const char* path, int maxwait_ms, int poll_ms);
