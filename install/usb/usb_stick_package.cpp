/*
 * Reads the version file of a package still on the stick, decides by its type whether it installs
 * from there, and can redirect its copy path to the stick.
 */
#include "install/usb/usb_stick_package.h"

#include "frame/ovra_persist.h"
#include "install/checks/version_inf.h"
#include "install/checks/version_validation.h"
#include "install/installer_result.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/installer.h"
#include "platform/kxlog.h"

int OVRA_ReadStickVersionFile(OVRA_Installer* installer, const std::string& source,
                              OVRA_InfData& record) {
    // Extraction comes first because the unwrap works on its output.
    if (!OVRA_ExtractVersionDer(source)) {
        return UNSIGN_ERROR;
    }
    std::string inf;
    return OVRA_UnwrapVersionFile(installer, OVRA_VersionParse_QPN_from_USB, record, inf);
}

bool OVRA_InstallsFromStick(const OVRA_InfData& record) {
    return OVRA_IsMapType(record.type) || record.type == "Nav_Voice";
}

void OVRA_MarkInstallFromStick(int index) {
    InstallerData* data = OVRA_Installer::GetDataObj();
    // Indexes 0 to kOvraMaxPackages - 1 pass; -1 or kOvraMaxPackages changes nothing.
    if (data == nullptr || Obj_PersistData == nullptr || index < 0 || index >= kOvraMaxPackages) {
        return;
    }
    data->copy_to_cache[index] = data->source_path[index];
    // Set before the writes below, so they store the new state.
    Obj_PersistData->pkg_copied[index] = 1;
    OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
    OVRA_Write_ImmPersist(PERSIST_INSTALL_SESSION);
    KXLOG_INFO("SWHOOK:: Copy path changed to %s", data->copy_to_cache[index].c_str());
}
