/*
 * Resolves the shared package index into the current package's version record and archive path,
 * reading it anew on each call so that both follow the index as it moves.
 */
#include "install/targets/current_package.h"

#include "install/sequence/installer.h"

OVRA_InfData* OVRA_CurrentPackageRecord() {
    const InstallerData* data = OVRA_Installer::GetDataObj();
    if (data == nullptr || data->package_index >= static_cast<uint32_t>(kOvraMaxPackages)) {
        return nullptr;
    }
    return data->version_info[data->package_index];
}

std::string OVRA_CurrentPackageArchive() {
    const InstallerData* data = OVRA_Installer::GetDataObj();
    return data != nullptr ? data->get_copy_path(static_cast<int>(data->package_index))
                           : std::string();
}
