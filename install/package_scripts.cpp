/*
 * Runs a package's script in steps that each stop at the first failure. ExecuteScript looks up the
 * package's version record, picks the script name from it and has that name checked against the
 * record before the file is touched. The script must then be present, be made executable and exit
 * with 0. Each failure is logged and ends in the same error code, so the log is what tells them
 * apart.
 */
#include "install/package_scripts.h"

#include <string>

#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "install/archive_members.h"
#include "install/installer_data.h"
#include "install/installer_result.h"
#include "install/listed_files.h"
#include "install/usb_mount_point.h"
#include "install/version_check.h"
#include "install/version_inf.h"
#include "platform/kxlog.h"

namespace {

constexpr uint32_t kScriptMode = 0755;

// Null for an index outside the table, when there is no installer data, or when the slot itself
// holds null; the caller treats all three alike.
const OVRA_InfData* RecordAt(uint32_t index) {
    const InstallerData* data = OVRA_Installer::GetDataObj();
    if (data == nullptr || index >= static_cast<uint32_t>(kOvraMaxPackages)) {
        return nullptr;
    }
    return data->version_info[index];
}

// The script comes out of a package: it runs only when its signed record lists it
// with a hash (checked with the package's files) and it lies inside the directory.
bool MayRun(const OVRA_InfData& record, const std::string& name) {
    if (!OVRA_IsSafeMemberName(name) || !OVRA_IsListedFile(record, name)) {
        KXLOG_ERR("SWHOOK:: Script %s is not among the verified files of the package",
                  name.c_str());
        return false;
    }
    return true;
}

int RunScript(const std::string& path) {
    // The presence check gives 0 for a file that is there, so nonzero means absent.
    if (OVRA_IsFilePresent(path.c_str()) != 0) {
        KXLOG_ERR("SWHOOK:: File is not present %s", path.c_str());
        return SCRIPT_INSTALL_ERROR;
    }
    // The mode is set before the start because the extracted file need not carry execute
    // permission.
    if (OVRA_Chmod(path.c_str(), kScriptMode) != 0) {
        KXLOG_ERR("SWHOOK:: Change Permission error %s", path.c_str());
        return SCRIPT_INSTALL_ERROR;
    }
    KXLOG_INFO("SWHOOK:: Changed Permission %s", path.c_str());
    if (OVRA_ExecuteQNXCommand({path, OVRA_GetUsbMountPoint()}) != 0) {
        KXLOG_ERR("SWHOOK:: Error in executing the script %s", path.c_str());
        return SCRIPT_INSTALL_ERROR;
    }
    KXLOG_INFO("SWHOOK:: Success in executing the script %s", path.c_str());
    return 0;
}

void ClearScriptDir(const char* directory) {
    if (OVRA_ClearDir(directory) == 0) {
        KXLOG_INFO("SWHOOK:: Success in clearing %s directory", directory);
    } else {
        KXLOG_ERR("SWHOOK:: Error in clearing %s directory", directory);
    }
}

}  // namespace

int ExecuteScript(OVRA_Installer*, const char* directory, int kind, uint32_t index) {
    KXLOG_ENTER();
    const OVRA_InfData* record = RecordAt(index);
    if (directory == nullptr || record == nullptr) {
        KXLOG_ERR("SWHOOK:: No version record of the package %u", index);
        KXLOG_EXIT();
        return SCRIPT_INSTALL_ERROR;
    }
    // Every kind other than OVRA_PRE_SCRIPT selects the post-script, while the clearing below asks
    // for exactly OVRA_POST_SCRIPT.
    const std::string& name = kind == OVRA_PRE_SCRIPT ? record->pre_script : record->post_script;
    const int result =
        MayRun(*record, name) ? RunScript(std::string(directory) + name) : SCRIPT_INSTALL_ERROR;
    // The result is already settled here, so a failed clearing is logged but does not alter it. A
    // pre-script leaves the directory alone, since its files are still there for later steps.
    if (kind == OVRA_POST_SCRIPT && Is_UtilityType(*record) == 0) {
        ClearScriptDir(directory);
    }
    KXLOG_EXIT();
    return result;
}
