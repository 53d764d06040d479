// The medium record of messages 1801 and 1802 to "OvraMgrThread".
#pragma once

#include <cstdint>

enum OVRA_MediumType : uint32_t {
    MEDIUM_NONE = 0,
    MEDIUM_USB = 1,
    MEDIUM_WIFI = 2,
    MEDIUM_TETHRA = 3,
};

enum : uint32_t {
    OVRA_MEDIUM_KIND_PROVISIONING = 1,
    OVRA_MEDIUM_KIND_UPDATE = 2,
};

#pragma pack(push, 1)
// Packing rules out padding, so the size is 4 + 4 + 100 = 108 bytes. A default record has no
// medium and an all-zero mount point.
struct OvraMediumInfo {
    uint32_t medium = MEDIUM_NONE;
    uint32_t kind = 0;
    char mountPoint[100] = {};
};
#pragma pack(pop)
static_assert(sizeof(OvraMediumInfo) == 108, "medium record of 1801 and 1802");
