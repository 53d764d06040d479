// Installation milestones reported to the cloud during cloud and phone-link updates.
#pragma once

#include <cstdint>

class OVRA_Installer;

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

// True for the update types that report to the cloud (cloud and phone link).
bool OVRA_ReportsToCloud(uint32_t updateType);

// Writes, encodes and hands the status message of `index` to the installer; 0 when
// the installer accepted it, -2 otherwise.
int SendStatusMsgToCloud(OVRA_Installer* installer, int index);

// Sends the status and logs the outcome, for the steps that go on either way.
void OVRA_ReportToCloud(OVRA_Installer* installer, int index);
