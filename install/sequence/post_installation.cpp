#include <cstring>
#include <string>

#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_small_services.h"
#include "frame/ovra_vhm.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "install/manifest/lst_model.h"
#include "install/manifest/package_paths.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/installer.h"
#include "install/sequence/post_installation.h"
#include "install/sequence/sequence_records.h"
#include "install/update_types.h"
#include "install/usb/lst_file_path.h"
#include "install/usb/stick_manifest.h"
#include "platform/kxlog.h"
#include "platform/mmcfg.h"
#include "platform/unit_time.h"

namespace {

constexpr unsigned int kSettleMs = 2000;

void RemoveInstallCachePackages(const InstallerData& data) {
    const int count = OVRA_SelectedPackageCount(&data);
    for (int i = 0; i < count; ++i) {
        const std::string path = std::string(OVRA_INSTALL_CACHE_DIR) + data.packagename[i];
        // Installed packages went already; a map stays on the stick.
        if (OVRA_IsPathUnder(OVRA_INSTALL_CACHE_DIR, path) &&
            OVRA_IsFilePresent(path.c_str()) == 0) {
            OVRA_RemoveFile(path.c_str());
        }
    }
}

uint32_t PlanKind(const InstallerData& data) {
    return (data.map_package != 0 ||
            (OVRA_Check8GBAutoTrigger() && get_Transaction_flag(ObjTrans_session) != 0))
               ? 1
               : 0;
}

void TellHmiInstallationCompleted(uint32_t kind) {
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

std::string Directive() {
    if (ObjInstall_session == nullptr) {
        return std::string();
    }
    return std::string(ObjInstall_session->path,
                       strnlen(ObjInstall_session->path, sizeof(ObjInstall_session->path)));
}

// Renames `path` as the processed manifest; true when it was renamed.
bool RenameLst(const std::string& path) {
    OVRA_Lst lst;
    if (lst.OVRA_Rename_Lst(path.c_str()) == 1) {
        KXLOG_INFO("LST File Renamed\n");
        return true;
    }
    KXLOG_ERR("Error in Renaming the LST File\n");
    return false;
}

// The end of a completed installation, by its stored plan. Each step is marked
// done as it is done, so that a start after a power cut repeats only the rest;
// the plan stays until the new software is active unless no reboot is due.
// The HMI hears of the completion once: the mark is stored right after the notice.
void TellHmiOnce() {
    OVRA_PersistData& p = *Obj_PersistData;
    if ((p.post_install_steps & OVRA_POST_TELL_HMI) != 0 &&
        (p.post_install_steps & OVRA_POST_HMI_TOLD) == 0) {
        TellHmiInstallationCompleted((p.post_install_steps & OVRA_POST_KIND_MAP) != 0 ? 1 : 0);
        p.post_install_steps |= OVRA_POST_HMI_TOLD;
        OVRA_StoreRecord(PERSIST_SW_UPDATE);
    }
}

void FinishInstallation(bool rename) {
    OVRA_PersistData& p = *Obj_PersistData;
    TellHmiOnce();
    if (rename && (p.post_install_steps & OVRA_POST_RENAME_LST) != 0) {
        // Only the manifest this run found, or the stick's when it is this
        // directive: a path left from an earlier update would rename a file this
        // update never read.
        std::string path(lst_filepath, strnlen(lst_filepath, sizeof(lst_filepath)));
        if (path.empty()) {
            path = OVRA_StickManifestOf(Directive(), p.update_type);
        }
        if (!path.empty() && RenameLst(path)) {
            p.post_install_steps &= static_cast<uint8_t>(~OVRA_POST_RENAME_LST);
            OVRA_StoreRecord(PERSIST_SW_UPDATE);
        } else if (path.empty()) {
            KXLOG_ERR("Error in Renaming the LST File\n");
        }
    }
    if ((p.post_install_steps & OVRA_POST_REBOOT) != 0) {
        OVRA_RequestPMReboot((p.post_install_steps & OVRA_POST_REBOOT_NOTICE) != 0 ? 1 : 0);
        return;
    }
    KXLOG_INFO("Delay Option is set\n");
    p.post_install_due = 0;
    OVRA_StoreRecord(PERSIST_SW_UPDATE);
}

}  // namespace

void OVRA_PlanPostInstallation(const InstallerData& data) {
    if (Obj_PersistData == nullptr) {
        return;
    }
    const OVRA_Section_tag* section = OVRA_SelectedSection(&data);
    uint8_t steps = 0;
    if (section != nullptr) {
        const bool silent = section->b_SilentInstall != 0;
        if (!silent &&
            OVRA_UpdateTypeRowOfMode(data.get_UpdateMode_type()).progress == OVRA_PROGRESS_HMI) {
            steps |= OVRA_POST_TELL_HMI;
            if (PlanKind(data) != 0) {
                steps |= OVRA_POST_KIND_MAP;
            }
        }
        if (section->b_RenameLst != 0) {
            steps |= OVRA_POST_RENAME_LST;
        }
        if (section->b_Delay == 0) {
            steps |= OVRA_POST_REBOOT;
            if (!silent) {
                steps |= OVRA_POST_REBOOT_NOTICE;
            }
        }
    }
    Obj_PersistData->post_install_due = 1;
    Obj_PersistData->post_install_steps = steps;
}

void OVRA_FinishPendingPostInstallation() {
    if (Obj_PersistData == nullptr || ObjInstall_session == nullptr ||
        Obj_PersistData->post_install_due == 0) {
        return;
    }
    if (ObjInstall_session->install_status_flag == 0 && Obj_PersistData->Copy_to_cache_flag != 0) {
        return;  // the installation itself resumes and ends as usual
    }
    // An unreadable flag counts as pending: a needless reboot costs less than
    // new software never activated.
    int flag = IMG_UPDATE_PENDING;
    if (mmc_get_image_update(&flag) != 0 || flag == IMG_UPDATE_PENDING) {
        KXLOG_INFO("SWHOOK:: Finishing the end of the last installation");
        OVRA_ResetPersistData();
        OVRA_ClearInstallCachePackages();
        // The stick's manifest is renamed once the stick is seen to carry this
        // directive (the download request compares them first): renaming it now
        // would race with the watcher that announces it.
        FinishInstallation(false);
        return;
    }
    // The new software runs (the cut came with a start from it): the HMI still
    // hears of the completion; only a rename that waits for the stick stays due.
    TellHmiOnce();
    Obj_PersistData->post_install_due = 0;
    Obj_PersistData->post_install_steps &= OVRA_POST_RENAME_LST;
    OVRA_StoreRecord(PERSIST_SW_UPDATE);
}

void OVRA_RenameProcessedStickManifest(uint32_t updateType) {
    if (Obj_PersistData == nullptr ||
        (Obj_PersistData->post_install_steps & OVRA_POST_RENAME_LST) == 0) {
        return;
    }
    const std::string path = OVRA_StickManifestOf(Directive(), updateType);
    if (!path.empty() && RenameLst(path)) {
        Obj_PersistData->post_install_steps &= static_cast<uint8_t>(~OVRA_POST_RENAME_LST);
        OVRA_StoreRecord(PERSIST_SW_UPDATE);
    }
}

int ovra_instlprocess_post_installation(OVRA_Installer*, int result) {
    OVRA_ResetPersistData();
    delay(kSettleMs);
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (data == nullptr) {
        return 0;
    }
    RemoveInstallCachePackages(*data);
    if (result == 0 && Obj_PersistData != nullptr) {
        // The same plan the completion stored, made again from this run's manifest.
        OVRA_PlanPostInstallation(*data);
        FinishInstallation(true);
    }
    OVRA_SetLstFilePath(nullptr);
    data->timing->installed.fill(0);
    return 0;
}
