#include "install/usb/stick_manifest.h"

#include <cstring>

#include "frame/ovra_globals.h"
#include "frame/ovra_records.h"
#include "frame/util/ovra_file_utils.h"
#include "install/checks/package_hash.h"
#include "install/usb/usb_mount_point.h"

namespace {

bool Exists(const std::string& path) {
    return OVRA_IsFilePresent(path.c_str()) == 0;
}

}  // namespace

std::string OVRA_UsbUpdateManifestIn(const std::string& dir) {
    for (const char* name : {"install.lst", "autoinstall.lst"}) {
        const std::string path = dir + name;
        if (Exists(path)) {
            return path;
        }
    }
    return std::string();
}

std::string OVRA_StickManifest(uint32_t updateType) {
    const std::string mount = OVRA_GetUsbMountPoint();
    if (mount.empty()) {
        return std::string();
    }
    if (updateType == OVRA_UPDATE_USB) {
        return OVRA_UsbUpdateManifestIn(mount);
    }
    const std::string vin(vindata, strnlen(vindata, sizeof(vindata)));
    const std::string path = mount + vin + ".lst";
    return !vin.empty() && Exists(path) ? path : std::string();
}

std::string OVRA_StickManifestOf(const std::string& directive, uint32_t updateType) {
    const std::string stick = OVRA_StickManifest(updateType);
    if (stick.empty() || directive.empty() || !Exists(directive)) {
        return std::string();
    }
    const bool same = OVRA_Compare_Hash_Value(OVRA_Calculate_Hash_Value(directive),
                                              OVRA_Calculate_Hash_Value(stick)) == 0;
    return same ? stick : std::string();
}
