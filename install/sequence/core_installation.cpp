/*
 * Runs the package installation and settles the records by its outcome. OVRA_Install_QPN gives the
 * result: 0 leads to Completed, a popup utility in VHM returns at once, and other codes go to
 * Failed. Both endings work on the shared persist, transaction and install session objects, change
 * them in memory and then store them, so the order of changes and stores decides what a power cut
 * leaves behind. The entry function checks these objects for null because the helpers use them
 * unchecked.
 */
#include "install/sequence/core_installation.h"

#include <cstring>
#include <string>

#include "frame/ovra_persist.h"
#include "frame/ovra_prov_flags.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "install/installer_result.h"
#include "install/manifest/lst_parse_entry.h"
#include "install/sequence/cloud_status.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/installer.h"
#include "install/sequence/package_installation.h"
#include "install/sequence/post_installation.h"
#include "install/sequence/sequence_records.h"
#include "install/update_types.h"
#include "platform/kxlog.h"
#include "vehicle_data/diag_client.h"

namespace {

constexpr uint32_t kProvisioningDtc = 4;
constexpr const char* kSetAsideSuffix = ".old";

// A transaction's second phase installed: the directive set aside as ".old" takes
// its own name again.
void RestoreSetAsideDirective() {
    // Needs the transaction flag already cleared and second_phase still set, so Completed must
    // call this before it resets second_phase.
    if (ObjTrans_session->Transaction_flag != 0 || ObjInstall_session->second_phase == 0) {
        return;
    }
    // The stored path is a fixed-size array that may be filled to its last byte, so its length is
    // bounded by the array.
    const std::string path(ObjInstall_session->path,
                           strnlen(ObjInstall_session->path, sizeof(ObjInstall_session->path)));
    const size_t suffix = std::strlen(kSetAsideSuffix);
    // The length test keeps a path of just ".old" from being restored to an empty name.
    if (path.find(kSetAsideSuffix) == std::string::npos || path.size() <= suffix ||
        OVRA_IsFilePresent(path.c_str()) != 0) {
        return;
    }
    // Cuts the last four characters: "x.lst.old" becomes "x.lst". A file already under that name
    // is removed first to make room for the rename.
    const std::string restored = path.substr(0, path.size() - suffix);
    if (OVRA_IsFilePresent(restored.c_str()) == 0) {
        OVRA_RemoveFile(restored.c_str());
    }
    if (OVRA_RenameFile(path.c_str(), restored.c_str()) == 0) {
        KXLOG_INFO("Moved back from %s to %s after its successful installation!", path.c_str(),
                   restored.c_str());
        // The restored path is four characters shorter than the one it replaces, so after the
        // clearing it ends in zeros. Completed stores it with the install session.
        std::memset(ObjInstall_session->path, 0, sizeof(ObjInstall_session->path));
        std::memcpy(ObjInstall_session->path, restored.data(), restored.size());
    } else {
        KXLOG_ERR("Failed to rename from %s to %s after its successful installation!", path.c_str(),
                  restored.c_str());
    }
}

void MarkTransactionPhaseInstalled() {
    if (ObjTrans_session->Transaction_flag == 0) {
        return;
    }
    ObjTrans_session->phase_installed = 1;
    KXLOG_INFO("Trans Install is set");
    OVRA_StoreRecord(PERSIST_TRANSACTION_SESSION);
}

int Completed(OVRA_Installer* installer, InstallerData& data) {
    KXLOG_INFO("SWHOOK:: Installation of Packages is successful\n");
    if (OVRA_ReportsToCloud(data.get_Update_type())) {
        OVRA_ReportToCloud(installer, OVRA_CLOUD_STATUS_INSTALLED);
    }
    RestoreSetAsideDirective();
    MarkTransactionPhaseInstalled();
    // What the end of the installation owes is stored before the installation
    // counts as complete: a power cut in between must not lose the HMI's notice
    // or the reboot.
    OVRA_PlanPostInstallation(data);
    const bool utility = data.utility_done != 0;
    if (utility) {
        // The reset comes before the flags below are set, so a utility run still ends with
        // Install_flag 1, though with install_status_flag 0.
        OVRA_ResetPersistData();
        KXLOG_INFO("One of the Packages is Utility.");
    }
    Obj_PersistData->Install_flag = 1;
    OVRA_StoreRecord(PERSIST_SW_UPDATE);
    ObjInstall_session->install_status_flag = utility ? 0 : 1;
    ObjInstall_session->second_phase = 0;
    ObjInstall_session->update_mode = data.get_UpdateMode_type();
    OVRA_StoreRecord(PERSIST_INSTALL_SESSION);
    // Both records are stored before the directive is consumed, so a power cut in between leaves a
    // recorded installation and not a used-up directive without one.
    OVRA_ConsumeDirective(OVRA_UpdateTypeRowOf(data.get_Update_type()));
    KXLOG_INFO("Installation of an entire BOM is Completed");
    if (OVRA_UpdateTypeRowOf(data.get_Update_type()).provisionsUnit) {
        ovra_instlprocess_post_usbprov_installation(installer);
    }
    return 0;
}

void ReportProvisioningFailure() {
    // The provisioning flag decides, not the failure itself: flag 0 sets the DTC, any other value
    // clears it, even though the installation has just failed.
    if (OVRA_Get_ProvFlag() == 0) {
        if (OVRA_DiagSetDtcStatus(kProvisioningDtc, 1) == 0) {
            KXLOG_INFO("DID DTC bit is set\n");
        } else {
            KXLOG_ERR("Error in setting the DID DTC bit\n");
        }
    } else if (OVRA_DiagSetDtcStatus(kProvisioningDtc, 0) == 0) {
        KXLOG_INFO("DID DTC bit is cleared\n");
    } else {
        KXLOG_ERR("Error in clearing the DID DTC bit\n");
    }
}

int Failed(OVRA_Installer* installer, InstallerData& data, int result) {
    KXLOG_ERR("SWHOOK:: Installation of Packages is Unsuccessful");
    if (OVRA_ReportsToCloud(data.get_Update_type())) {
        OVRA_ReportToCloud(installer, OVRA_CLOUD_STATUS_INSTALL_FAILED);
    }
    if (OVRA_UpdateTypeRowOf(data.get_Update_type()).provisionsUnit) {
        ReportProvisioningFailure();
    }
    // When the same QPN is already installed, the transaction is kept and its phase marked as
    // installed, yet the caller still gets the failure code. Otherwise an open transaction is
    // dropped and the manifest flags are cleared, so that the manifest is parsed afresh.
    if (!IsSameQPNAlrdyInstalled(installer)) {
        if (ObjTrans_session->Transaction_flag != 0) {
            OVRA_ResetTransactionSession();
            Obj_PersistData->LST_Parse = 0;
            Obj_PersistData->LST_Validation = 0;
            OVRA_StoreRecord(PERSIST_SW_UPDATE);
        }
        ovra_handle_install_failure_if_trans();
    } else {
        KXLOG_INFO(
            "Package with same QPN is already installed, don't reset transaction related info");
        MarkTransactionPhaseInstalled();
    }
    return result;
}

}  // namespace

int ovra_instlprocess_core_installation(OVRA_Installer* installer) {
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (installer == nullptr || data == nullptr || Obj_PersistData == nullptr ||
        ObjTrans_session == nullptr || ObjInstall_session == nullptr) {
        return OVRA_ERROR;
    }
    KXLOG_INFO("Installation of an entire LST is initiated\n");
    const int result = OVRA_Install_QPN(installer);
    if (result == 0) {
        return Completed(installer, *data);
    }
    // Returns ahead of Failed, which would report a failure and could drop the transaction of an
    // installation that is merely paused.
    if (result == POPUP_UTILITY_IN_VHM) {
        KXLOG_INFO("SWHOOK::Due to popup utility and VHM mode,installation is paused");
        return POPUP_UTILITY_IN_VHM;
    }
    return Failed(installer, *data, result);
}
