// Installation milestones reported to the cloud during cloud and phone-link updates.
#pragma once

#include <cstdint>

#include "consumer_update/heap_buffer.h"

class OVRA_Installer;

inline constexpr const char* OVRA_CLOUD_MSG_FILE = "/fs/images/ovra_cache/Ovra_cloud_msg.txt";
inline constexpr const char* OVRA_BASE64_CLOUD_MSG_FILE =
    "/fs/images/ovra_cache/Ovra_base64_cloud_msg.txt";
inline constexpr const char* OVRA_LUMOP_CLOUD_MSG_FILE =
    "/fs/images/ovra_cache/Ovra_lumop_cloud_msg.txt";

// Indexes of the status table.
enum OVRA_CloudStatus : int {
    OVRA_CLOUD_STATUS_PARSE_FAILED = 0,
    OVRA_CLOUD_STATUS_DOWNLOAD_STARTED = 1,
    OVRA_CLOUD_STATUS_INSTALL_PROGRESS = 2,
    OVRA_CLOUD_STATUS_UNUSED = 3,
    OVRA_CLOUD_STATUS_NO_VERSION_FILE = 4,
    OVRA_CLOUD_STATUS_ALL_COPIED = 5,
    OVRA_CLOUD_STATUS_INSTALLED = 6,
    OVRA_CLOUD_STATUS_INSTALL_FAILED = 7,
};

// True for the update types that report to the cloud (their row's cloud link).
bool OVRA_ReportsToCloud(uint32_t updateType);

// Writes, encodes and hands the status message of `index` to the installer; 0 when
// the installer accepted it, -2 otherwise.
int SendStatusMsgToCloud(OVRA_Installer* installer, int index);

// Sends the status and logs the outcome, for the steps that go on either way.
void OVRA_ReportToCloud(OVRA_Installer* installer, int index);

// Encodes the status text of "Ovra_cloud_msg.txt" as a signed binary cloud message
// under the next status message ids: 0 with the message in `out` (`length` bytes),
// or -2.
int Encode_cloud_msg_to_lumoP(OVRA_Installer* installer, HeapBuffer& out, uint32_t& length);
