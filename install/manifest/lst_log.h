// Log zones of the LST manifest reader and a guard that logs entry and exit.
#pragma once

#include <cstdint>

#include "platform/kxlog.h"

enum : uint32_t {
    LST_ZONE_ENTRY_EXIT = 50,
    LST_ZONE_INFO = 51,
    LST_ZONE_ERROR = 52,
};

#define LST_INFO(...) KXLOG(LST_ZONE_INFO, __VA_ARGS__)
#define LST_ERR(...) KXLOG(LST_ZONE_ERROR, __VA_ARGS__)

// Logs " + " when a function starts and " - " on every way out of it. The zone is
// asked once: the reader's line tests run for every line, and an exit is logged
// exactly when its entry was.
class LstTrace {
  public:
    LstTrace(const char* function, int line)
        : function_(function), line_(line), enabled_(KxLogZoneEnabled(LST_ZONE_ENTRY_EXIT)) {
        if (enabled_) {
            KxLog(line_, LST_ZONE_ENTRY_EXIT, function_, " + ");
        }
    }
    ~LstTrace() {
        if (enabled_) {
            KxLog(line_, LST_ZONE_ENTRY_EXIT, function_, " - ");
        }
    }
    LstTrace(const LstTrace&) = delete;
    LstTrace& operator=(const LstTrace&) = delete;

  private:
    const char* function_;
    int line_;
    bool enabled_;
};

#define LST_TRACE() LstTrace lst_trace_guard_(__func__, __LINE__)
