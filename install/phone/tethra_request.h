// The phone-link installer's package request to "TethraService" (143).
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct OvraTethraDownloadRequest {
    uint32_t totalSize;  // 0 for a package not yet started
    uint32_t remaining;  // total minus the bytes counted so far; 0 for a new package
    uint32_t offset;     // the size of the partial file in the cache: where to go on
    uint32_t appId;
    char packageName[256];  // always kOvraTethraRequestName
    char source[350];       // the package's Open value of the manifest
    uint8_t pad[2];
};
#pragma pack(pop)
static_assert(sizeof(OvraTethraDownloadRequest) == 624, "143");

inline constexpr const char* kOvraTethraRequestName = "Dummy_package.tar.gz";
