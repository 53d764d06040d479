/*
 * Winds up an installation attempt whatever its result. Once there is a data object, the removal
 * of cached packages and the clearing of the manifest path and timing run after a failure too,
 * while the HMI message, the rename and the reboot request need result 0 and a selected section.
 * The steps share the InstallerData object and the global lst_filepath. The rename reads that
 * path, so it has to come before the path is reset at the end. The caller gets 0 in each case.
 */
#include <string>

#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_small_services.h"
#include "frame/ovra_vhm.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "install/install_bookkeeping.h"
#include "install/install_sequence.h"
#include "install/installer_data.h"
#include "install/lst_file_path.h"
#include "install/lst_model.h"
#include "install/package_paths.h"
#include "install/post_installation.h"
#include "platform/kxlog.h"
#include "platform/unit_time.h"

namespace {

constexpr unsigned int kSettleMs = 2000;

void RemoveInstallCachePackages(const InstallerData& data) {
    const int count = OVRA_SelectedPackageCount(&data);
    for (int i = 0; i < count; ++i) {
        // A name is joined to the cache directory unchecked, so the test below keeps one with ".."
        // in it from removing a file elsewhere. OVRA_IsFilePresent gives 0 for a file that exists.
        const std::string path = std::string(OVRA_INSTALL_CACHE_DIR) + data.packagename[i];
        // Installed packages went already; a map stays on the stick.
        if (OVRA_IsPathUnder(OVRA_INSTALL_CACHE_DIR, path) &&
            OVRA_IsFilePresent(path.c_str()) == 0) {
            OVRA_RemoveFile(path.c_str());
        }
    }
}

void TellHmiInstallationCompleted(const InstallerData& data) {
    // A map alone gives 1. Without one, both the 8 GB trigger and a set transaction flag are
    // needed: the trigger with flag 0 still gives 0.
    const uint32_t kind = (data.map_package != 0 || (OVRA_Check8GBAutoTrigger() &&
                                                     get_Transaction_flag(ObjTrans_session) != 0))
                              ? 1
                              : 0;
    KXLOG_INFO("SWHOOK::Type of update being sent with OVRA_MSG_INSTALLATION_COMPLETED is %d",
               kind);
    if (OVRA_SendMcMsg(OVRA_MSGQ_HMI, "USBUPDT_MID", OVRA_MSG_INSTALLATION_COMPLETED, sizeof(kind),
                       &kind) == 0) {
        KXLOG_INFO("Sent the message %x successfully to the HMI_AL\n",
                   OVRA_MSG_INSTALLATION_COMPLETED);
    } else {
        KXLOG_ERR("Could not send the message %x to HMI_AL\n", OVRA_MSG_INSTALLATION_COMPLETED);
    }
}

void RenameProcessedLst(OVRA_Lst* lst) {
    // Only the manifest this run found: a path left from an earlier update would
    // rename a file this update never read.
    if (lst_filepath[0] == '\0') {
        KXLOG_ERR("Error in Renaming the LST File\n");
        return;
    }
    if (lst->OVRA_Rename_Lst(lst_filepath) == 1) {
        KXLOG_INFO("LST File Renamed\n");
    } else {
        KXLOG_ERR("Error in Renaming the LST File\n");
    }
}

}  // namespace

int ovra_instlprocess_post_installation(OVRA_Installer*, int result) {
    OVRA_ResetPersistData();
    delay(kSettleMs);
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (data == nullptr) {
        return 0;
    }
    RemoveInstallCachePackages(*data);
    const OVRA_Section_tag* section = OVRA_SelectedSection(data);
    if (result == 0 && section != nullptr) {
        const uint32_t mode = data->get_UpdateMode_type();
        const bool silent = section->b_SilentInstall != 0;
        if (!silent && (mode == OVRA_MODE_USB || mode == OVRA_MODE_USB_PROVISIONING)) {
            TellHmiInstallationCompleted(*data);
        }
        if (section->b_RenameLst != 0) {
            RenameProcessedLst(data->get_lstObj_pointer());
        }
        // With b_Delay set no reboot is requested here. Otherwise a silent section passes 0 and
        // any other passes 1.
        if (section->b_Delay == 0) {
            OVRA_RequestPMReboot(silent ? 0 : 1);
        } else {
            KXLOG_INFO("Delay Option is set\n");
        }
    }
    OVRA_SetLstFilePath(nullptr);
    data->timing->installed.fill(0);
    return 0;
}
