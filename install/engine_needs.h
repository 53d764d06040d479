// Bookkeeping and script operations of the installation sequence that the
// application and image installations call.
#pragma once

#include <cstdint>

class OVRA_Installer;

// DID 419E installation statuses of a background map update.
enum : uint8_t {
    OVRA_DID419E_BGMAP_FIRST_PART = 1,
    OVRA_DID419E_BGMAP_SECOND_PART = 2,
    OVRA_DID419E_BGMAP_ERROR = 3,
};

// Writes the archive onto the partition device with "/sbin/update_part", up to
// three attempts; 0 or -2.
int OVRA_Update_Utility_QPN(OVRA_Installer* installer, const char* archive, const char* partition);
// Copies the passive partition's device (gpass_part) into app_path; 0.
int OVRA_SaveBkupInFS_QPN(OVRA_Installer* installer);
// Reports the one-byte installation status of DID 419E to the diagnostic
// service; the send's status (callers ignore it).
int InstallStatusUpdateToDID419E(OVRA_Installer* installer, uint8_t status);
// Runs the pre-script (kind 0) or post-script (kind 1) of the package at
// `index` from `directory` (ending in "/"); 0 or SCRIPT_INSTALL_ERROR.
int ExecuteScript(OVRA_Installer* installer, const char* directory, int kind, uint32_t index);
