/*
 * Turns the Open values of the selected section into the package paths and names that later steps
 * use, stored per package in the installation record. OVRA_ManipulateStrings finds the section
 * through Section_version, so a section must be selected before the call, and it picks one of two
 * builders by update type. Both builders store their results first and check them afterwards; a
 * package that fails loses its paths through RefusePackage while the remaining ones are still
 * built.
 */
#include "install/manifest/lst_package_paths.h"

#include <string>

#include "frame/util/ovra_cache_paths.h"
#include "install/installer_result.h"
#include "install/manifest/lst_log.h"
#include "install/manifest/lst_open_check.h"
#include "install/manifest/lst_text.h"
#include "install/manifest/ovra_string_utils.h"
#include "install/manifest/package_paths.h"
#include "install/sequence/installer.h"
#include "install/update_types.h"
#include "install/usb/usb_mount_point.h"
#include "platform/unit_time.h"
#include "platform/waitfor.h"

namespace {

constexpr const char* kUsbMountObject = "/pps/qnx/mount/umass0";
constexpr int kUsbWaitMs = 15000;
constexpr int kUsbPollMs = 10;
constexpr unsigned kNoMountPauseMs = 8000;

// Text after the first (stick) or the last (downloads) "/"; the whole text without one.
std::string NameAfter(const std::string& text, size_t slash) {
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// A package whose paths would leave their directory gets none, so that no later copy,
// extraction or removal can act on them.
int RefusePackage(InstallerData& data, int i, const std::string& what) {
    LST_ERR("SWHOOK::Package path %s of package %d leaves its directory", what.c_str(), i + 1);
    data.source_path[i].clear();
    data.copy_to_cache[i].clear();
    data.packagename[i].clear();
    return LST_ERR_MALICIOUS_CHAR;
}

int BuildUsbPaths(InstallerData& data, const OVRA_Section_tag& section, int i) {
    const int waited = waitfor(kUsbMountObject, kUsbWaitMs, kUsbPollMs);
    LST_INFO("Return from waitfor @ extract resume = %d", waited);
    // A timeout is logged and nothing more, because the mount point lookup below may still give an
    // answer.
    if (waited != 0) {
        LST_ERR("SWHOOK::USB insert path doesn't exist [wait time = %d]", kUsbWaitMs);
    }
    std::string mount = OVRA_GetUsbMountPoint();
    // An empty mount point gets one more lookup after 8 seconds. Together with the 15 second wait
    // above, a missing stick can hold up a package for about 23 seconds.
    if (mount.empty()) {
        delay(kNoMountPauseMs);
        mount = OVRA_GetUsbMountPoint();
    }
    std::string open = section.Open[i];
    // Backslashes have to go before the search for "/": "upd\a.zip" becomes "upd/a.zip", the
    // separator is found at 3 and the package name is "a.zip".
    data.open_path[i] = OVRA_ReplaceStrChar(open, "\\", '/');
    const size_t slash = data.open_path[i].find('/');
    data.separator_position = slash == std::string::npos ? -1 : static_cast<int32_t>(slash);
    data.source_path[i] = OVRA_IsWhiteSpace(mount + data.open_path[i]);
    data.packagename[i] = NameAfter(data.open_path[i], slash);
    data.copy_to_cache[i] = std::string(OVRA_INSTALL_CACHE_DIR) + data.packagename[i];
    LST_INFO("Source path to copy to cache is %s", data.source_path[i].c_str());
    // The check runs after the last change to the text, so it judges exactly the path that was
    // stored.
    if (!OVRA_IsPathUnder(mount, data.source_path[i])) {
        return RefusePackage(data, i, data.source_path[i]);
    }
    // The name starts behind the first slash and may hold more of them ("a/b/c.zip" gives
    // "b/c.zip"), so it is tested as a file name as well as for its place.
    if (!OVRA_IsUsableFileName(data.packagename[i]) ||
        !OVRA_IsPathUnder(OVRA_INSTALL_CACHE_DIR, data.copy_to_cache[i])) {
        return RefusePackage(data, i, data.copy_to_cache[i]);
    }
    LST_INFO("Destination path to copy to cache is %s", data.copy_to_cache[i].c_str());
    LST_INFO("Package name is %s", data.packagename[i].c_str());
    return LST_OK;
}

// This route does not write source_path; the path built in the cache is the one to unpack from.
int BuildDownloadPaths(InstallerData& data, const OVRA_Section_tag& section, int i) {
    data.open_path[i] = section.Open[i];
    const size_t slash = data.open_path[i].rfind('/');
    data.separator_position = slash == std::string::npos ? -1 : static_cast<int32_t>(slash);
    if (OVRA_UpdateTypeRowOf(data.get_Update_type()).openValues == OVRA_OPEN_URL) {
        // The query of a URL is the server's, no part of the file's name.
        data.packagename[i] = std::string(OVRA_LstUrlFileName(data.open_path[i]));
    } else {
        data.packagename[i] = NameAfter(data.open_path[i], slash);
    }
    data.copy_to_cache[i] = std::string(OVRA_CACHE_DIR) + data.packagename[i];
    LST_INFO("Package name is %s", data.packagename[i].c_str());
    if (!OVRA_IsUsableFileName(data.packagename[i]) ||
        !OVRA_IsPathUnder(OVRA_CACHE_DIR, data.copy_to_cache[i])) {
        return RefusePackage(data, i, data.copy_to_cache[i]);
    }
    LST_INFO("Source path for Untarring  is %s", data.copy_to_cache[i].c_str());
    return LST_OK;
}

}  // namespace

int OVRA_ManipulateStrings(OVRA_Installer* installer) {
    LST_TRACE();
    (void)installer;
    InstallerData* data = OVRA_Installer::GetDataObj();
    const OVRA_Lst* lst = data != nullptr ? data->get_lstObj_pointer() : nullptr;
    const OVRA_Section_tag* section =
        lst != nullptr ? lst->get_ObjSection(lst->get_Section_version_value()) : nullptr;
    if (section == nullptr) {
        LST_ERR("No selected section to build package paths from");
        return LST_OK;
    }
    int result = LST_OK;
    // The limit keeps i below kOvraMaxPackages whatever count the section holds.
    const int count =
        section->open_count < kOvraMaxPackages ? section->open_count : kOvraMaxPackages;
    for (int i = 0; i < count; ++i) {
        int built = LST_OK;
        switch (OVRA_UpdateTypeRowOf(data->get_Update_type()).packages) {
            case OVRA_PACKAGES_FROM_STICK:
                built = BuildUsbPaths(*data, *section, i);
                break;
            case OVRA_PACKAGES_DOWNLOADED:
                built = BuildDownloadPaths(*data, *section, i);
                break;
            case OVRA_PACKAGES_NONE:
                LST_ERR("Invalid Update Type(%d)", data->get_Update_type());
                break;
        }
        // A refused package does not end the loop, and a good one after it does not hide the
        // error, since result is written on failure alone.
        if (built != LST_OK) {
            result = built;
        }
    }
    return result;
}
