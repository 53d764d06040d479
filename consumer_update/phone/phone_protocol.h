// The messages of the phone-link service "TethraService" as the unit speaks
// them: what the phone tells the main thread, what the main thread forwards to
// the consumer-update thread and the install thread, and what the unit asks
// of the phone. Records travel byte for byte (little-endian words).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kOvraTethraService = "TethraService";
// The phone's application has gone (104 bytes, its id first).
inline constexpr const char* kTethraAppUnregistered = "TethraSrv/OnAppUnregistered";
// Where the phone writes what it brings: cloud replies and packages.
inline constexpr const char* kOvraPhoneCacheDir = "/fs/images/ovra_cache/";

enum : uint32_t {
    // From the phone to the main thread.
    TETHRA_APP_CONNECTED = 184,                    // u32 application id first
    TETHRA_PKG_AVAILABILITY_TO_OVRA = 185,         // OvraTethraFileMsg: a cloud reply
    TETHRA_BINARY_PKG_AVAILABILITY_TO_OVRA = 186,  // OvraTethraChunkMsg
    OVRA_TETHRA_DOWNLOAD_PAUSE_RES = 163,          // OvraTethraPauseRes
    // Under the source "USBUPDT_MID": release the next parked reply, drop them all.
    OVRA_KEPA_RETRIEVE_DEFERRED = 159,
    OVRA_KEPA_CLEAR_DEFERRED = 161,
    // From the main thread to "OvraAppConsUpdatThread": the 185 body.
    EOVRA_Tethra_PktAvailable = 38915,
    // From the unit to the phone.
    TETHRA_PKG_AVAILABILITY_TO_OVRA_ACK = 144,  // no body: the reply was taken
    OVRA_TETHRA_CLOUD_MSG = 164,                // OvraTethraFileMsg: a file for the cloud
    OVRA_TETHRA_DOWNLOAD_BINARY_REQ = 143,      // the installer's package request
};

inline constexpr size_t kOvraTethraPathLen = 256;
// 1828 carries the chunk's file in this many bytes, terminated.
inline constexpr size_t kOvraTethraChunkNameLen = 255;

#pragma pack(push, 1)
// 185, 38915 and 164.
struct OvraTethraFileMsg {
    uint32_t appId;
    char file[kOvraTethraPathLen];
};
// 186: a chunk of `name` was written into the cache.
struct OvraTethraChunkMsg {
    uint32_t chunkSize;
    uint32_t flag;  // the total is taken only when this is 0
    uint32_t totalSize;
    char name[kOvraTethraPathLen];
};
// 163: the phone's answer to a pause request.
struct OvraTethraPauseRes {
    uint32_t appId;
    uint32_t paused;  // non-zero: the download is paused
};
// "TethraSrv/OnAppUnregistered".
struct OvraTethraAppUnregistered {
    uint32_t appId;
    uint8_t service[100];
};
#pragma pack(pop)

static_assert(sizeof(OvraTethraFileMsg) == 260, "185, 38915 and 164");
static_assert(sizeof(OvraTethraChunkMsg) == 268, "186");
static_assert(sizeof(OvraTethraPauseRes) == 8, "163");
static_assert(sizeof(OvraTethraAppUnregistered) == 104, "unregistration notice");
