// Log zones of the HTTP transfers.
#pragma once

#include "platform/kxlog.h"

enum : uint32_t {
    LUMO3_ZONE_MILESTONE = 20,  // "SWHOOK::" successes and statistics
    LUMO3_ZONE_WARNING = 23,    // warnings and failures
    LUMO3_ZONE_PROGRESS = 24,
    LUMO3_ZONE_DETAIL = 25,  // entry, exit, details
    LUMO3_ZONE_CURL = 26,    // libcurl's own debug text
};

#define LUMO3_LOG(zone, ...) KXLOG(zone, __VA_ARGS__)
#define LUMO3_LOG_ENTER() KXLOG(LUMO3_ZONE_DETAIL, "Entered %s +\n", __func__)
#define LUMO3_LOG_EXIT() KXLOG(LUMO3_ZONE_DETAIL, "Entered %s -\n", __func__)
