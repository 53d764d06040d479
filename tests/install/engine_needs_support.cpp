/*
 * Runs partition updates and package scripts as real commands, copies a partition name into
 * app_path and records reported status bytes in a process-wide list guarded by a mutex. A test
 * clears that list before the calls it wants to observe and reads a copy afterwards. The installer
 * argument is ignored; ExecuteScript takes its record from the shared installer data instead.
 */
#include "tests/install/engine_needs_support.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/util/ovra_command.h"
#include "install/engine_needs.h"
#include "install/install_step_result.h"
#include "install/installer_data.h"
#include "install/usb_mount_point.h"
#include "install/version_inf.h"

namespace {

std::mutex g_mutex;
std::vector<uint8_t> g_statuses;

}  // namespace

namespace install_test {

std::vector<uint8_t> Did419eStatuses() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_statuses;
}

void ClearDid419eStatuses() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_statuses.clear();
}

}  // namespace install_test

int OVRA_Update_Utility_QPN(OVRA_Installer* installer, const char* archive, const char* partition) {
    (void)installer;
    if (archive == nullptr || partition == nullptr) {
        return -2;
    }
    // A command that fails twice and then exits with 0 gives 0; three failures give -2, the same
    // value as a null argument.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (OVRA_ExecuteQNXCommand({"/sbin/update_part", partition, archive}) == 0) {
            return 0;
        }
    }
    return -2;
}

int OVRA_SaveBkupInFS_QPN(OVRA_Installer* installer) {
    (void)installer;
    std::memset(app_path, 0, sizeof(app_path));
    // Copying one byte less than the zeroed buffer holds keeps the text terminated even when
    // gpass_part is longer.
    std::strncpy(app_path, gpass_part, sizeof(app_path) - 1);
    return 0;
}

int InstallStatusUpdateToDID419E(OVRA_Installer* installer, uint8_t status) {
    (void)installer;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_statuses.push_back(status);
    return 0;
}

int ExecuteScript(OVRA_Installer* installer, const char* directory, int kind, uint32_t index) {
    (void)installer;
    const InstallerData* data = OVRA_Installer::GetDataObj();
    // The index test must stay ahead of the version_info lookup, which it guards.
    if (directory == nullptr || index >= kOvraMaxPackages || data->version_info[index] == nullptr) {
        return SCRIPT_INSTALL_ERROR;
    }
    const OVRA_InfData& record = *data->version_info[index];
    // No separator is added, so directory has to end in a slash: "/tmp/" and "pre.sh" give
    // "/tmp/pre.sh". Any kind other than 0 selects the post script.
    const std::string path =
        std::string(directory) + (kind == 0 ? record.pre_script : record.post_script);
    // The script is started by its own path and so needs the execute bit; a missing script already
    // fails here.
    if (::chmod(path.c_str(), 0755) != 0) {
        return SCRIPT_INSTALL_ERROR;
    }
    return OVRA_ExecuteQNXCommand({path, OVRA_GetUsbMountPoint()}) == 0 ? 0 : SCRIPT_INSTALL_ERROR;
}
