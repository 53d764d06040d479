// Log zones of the LST manifest reader and its entry and exit lines.
#pragma once

#include <cstdint>

#include "install/log_scope.h"
#include "platform/kxlog.h"

enum : uint32_t {
    LST_ZONE_ENTRY_EXIT = 50,
    LST_ZONE_INFO = 51,
    LST_ZONE_ERROR = 52,
};

#define LST_INFO(...) KXLOG(LST_ZONE_INFO, __VA_ARGS__)
#define LST_ERR(...) KXLOG(LST_ZONE_ERROR, __VA_ARGS__)

// The reader's entry and exit lines, in its own zone: its line tests run for every
// line, so the zone is asked once per function.
#define LST_TRACE() OVRA_LogScope lst_trace_guard_(__func__, __LINE__, LST_ZONE_ENTRY_EXIT)
