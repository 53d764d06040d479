// The entry and exit lines of a function: " + " when it starts and " - " on every
// way out of it, in place of a KXLOG_EXIT beside each return. The zone is asked
// once, so an exit is logged exactly when its entry was.
#pragma once

#include <cstdint>

#include "platform/kxlog.h"

class OVRA_LogScope {
  public:
    OVRA_LogScope(const char* function, int line, uint32_t zone)
        : function_(function), line_(line), zone_(zone), enabled_(KxLogZoneEnabled(zone)) {
        if (enabled_) {
            KxLog(line_, zone_, function_, " + ");
        }
    }
    ~OVRA_LogScope() {
        if (enabled_) {
            KxLog(line_, zone_, function_, " - ");
        }
    }
    OVRA_LogScope(const OVRA_LogScope&) = delete;
    OVRA_LogScope& operator=(const OVRA_LogScope&) = delete;

  private:
    const char* function_;
    int line_;
    uint32_t zone_;
    bool enabled_;
};

// In the common entry and exit zone.
#define OVRA_LOG_SCOPE() OVRA_LogScope ovra_log_scope_(__func__, __LINE__, KX_ZONE_ENTRY_EXIT)
