// The message protocol of "InstallThread": the commands it takes from the
// manager, from itself and from the main thread, the answers it sends to
// "OvraMgrThread", and the error record of 1805 and 1808.
#pragma once

#include <cstdint>

inline constexpr const char* OVRA_INSTALL_THREAD = "InstallThread";
inline constexpr const char* OVRA_MANAGER_THREAD = "OvraMgrThread";

enum : uint32_t {
    // From the manager.
    EOVRA_Manager_DownloadRequest = 1803,               // {u32 update type; u32 package kind}
    EOVRA_Manager_InstallRequest = 1806,                // {u8 resume}
    EOVRA_Installer_SetResourceReleaseResponse = 1819,  // {u32 update type; u32 package kind}
    EOVRA_Manager_Activate_Transaction = 1825,
    EOVRA_Manager_Consider_NewManifest = 1826,
    EOVRA_Manager_ResetPostDIL = 1835,
    // From the install thread itself and from the main thread (phone link).
    EOVRA_Installer_DownloadChunk = 1828,  // {char path[255]}
    EOVRA_Installer_StartDownload = 1829,
    EOVRA_Installer_DownloadPause = 1830,  // {u8 1 timer expired, 0 phone confirmed}
    DOWNLOAD_MediumDisconnected = 1831,

    // To the manager.
    EOVRA_Manager_DownloadSuccess = 1804,
    EOVRA_Manager_DownloadFail = 1805,    // OvraErrorInfo
    EOVRA_Manager_InstallSuccess = 1807,  // {u8 yet to activate}
    EOVRA_Manager_InstallFail = 1808,     // OvraErrorInfo
    EOVRA_Manager_LSTAlreadyProcessed = 1810,
    EOVRA_Manager_WaitforResourceReleaseResponse = 1817,  // {u32 package kind}
    EOVRA_Manager_ResourceReleaseResponse_Go_to_Download = 1820,
    EOVRA_Manager_MapPackageFound = 1821,
    EOVRA_Manager_InVHMModePopup_Utility = 1822,
    EOVRA_Manager_StartVHM = 1827,
};

// Package kinds of 1803, 1817 and 1819.
enum : uint32_t {
    OVRA_PKG_KIND_MAP = 6,
    OVRA_PKG_KIND_NAV_VOICE = 7,
    OVRA_PKG_KIND_NONE = 10,  // the download state's own request
};

// The 12-byte error record of 1805 and 1808.
#pragma pack(push, 1)
struct OvraErrorInfo {
    uint32_t result;
    uint32_t phase;
    uint32_t updateType;  // 0 in 1805; the update type in the install thread's 1808
};
#pragma pack(pop)
static_assert(sizeof(OvraErrorInfo) == 12, "error record of 1805 and 1808");

// Phases of OvraErrorInfo.
enum : uint32_t {
    OVRA_PHASE_DOWNLOAD = 1,
    OVRA_PHASE_INSTALL = 2,
    OVRA_PHASE_VERSION_VALIDATION = 3,
    OVRA_PHASE_PRE_INSTALL = 4,
};

// The two request bodies.
#pragma pack(push, 1)
struct OvraDownloadRequest {
    uint32_t updateType;
    uint32_t packageKind;
};
#pragma pack(pop)
static_assert(sizeof(OvraDownloadRequest) == 8, "body of 1803 and 1819");
inline constexpr uint32_t kOvraChunkPathLen = 255;
