/*
 * Finds the manifest on the mounted stick for an update type and can confirm that it equals a
 * given directive. Both functions report failure as an empty path.
 */
#include "install/usb/stick_manifest.h"

#include "frame/util/ovra_file_utils.h"
#include "install/checks/package_hash.h"
#include "install/update_types.h"
#include "install/usb/usb_mount_point.h"

namespace {

bool Exists(const std::string& path) {
    return OVRA_IsFilePresent(path.c_str()) == 0;
}

}  // namespace

std::string OVRA_StickManifest(uint32_t updateType) {
    const OVRA_UpdateTypeRow& row = OVRA_UpdateTypeRowOf(updateType);
    const std::string mount = OVRA_GetUsbMountPoint();
    // With an empty mount point the bare file names would be looked up in the working directory.
    if (mount.empty() || row.medium != MEDIUM_USB) {
        return std::string();
    }
    return OVRA_FindDirectiveIn(row, mount);
}

std::string OVRA_StickManifestOf(const std::string& directive, uint32_t updateType) {
    const std::string stick = OVRA_StickManifest(updateType);
    // Checked first so that neither file is hashed when one is missing.
    if (stick.empty() || directive.empty() || !Exists(directive)) {
        return std::string();
    }
    const bool same = OVRA_Compare_Hash_Value(OVRA_Calculate_Hash_Value(directive),
                                              OVRA_Calculate_Hash_Value(stick)) == 0;
    return same ? stick : std::string();
}
