/*
 * Takes an update from its manifest to packages in the cache. The pre-installation parses the
 * manifest, applies the revocations and checks space or restores the copy paths; its result goes
 * to ovra_handle_pre_installation_errors, which answers the manager or starts the copy, and
 * HandleDownloadErrors settles the copy's result. Progress lives in Obj_PersistData: LST_Parse
 * skips a second parse and Copy_to_cache_flag a second copy. These flags change in memory first
 * and count after a restart only once OVRA_StoreRecord has run.
 */
#include "install/sequence/download_phase.h"

#include "frame/ovra_globals.h"
#include "frame/ovra_main_handlers.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_file_utils.h"
#include "install/checks/ovra_revoke.h"
#include "install/installer_result.h"
#include "install/manifest/lst_model.h"
#include "install/manifest/lst_parse_entry.h"
#include "install/sequence/cloud_status.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/install_protocol.h"
#include "install/sequence/installer.h"
#include "install/sequence/manager_messages.h"
#include "install/sequence/sequence_records.h"
#include "install/update_types.h"
#include "install/usb/lst_file_path.h"
#include "platform/kxlog.h"
#include "vehicle_data/diag_client.h"

namespace {

constexpr uint32_t kDtcManifestPackageMissing = 6;

uint32_t UpdateType() {
    const InstallerData* data = OVRA_Installer::GetDataObj();
    return data != nullptr ? data->get_Update_type() : OVRA_UPDATE_NONE;
}

// The manifest has to be parsed again by the next request.
void ForgetManifest() {
    Obj_PersistData->LST_Parse = 0;
    Obj_PersistData->LST_Validation = 0;
}

// Parses unless LST_Parse says it was done. The flag is set after a successful parse only, so a
// failed one is tried again by the next request. The caller must have checked Obj_PersistData and
// the data object, which are used here without a test.
int ParseManifestOnce(OVRA_Installer* installer) {
    if (Obj_PersistData->LST_Parse != 0) {
        KXLOG_INFO("LST/BOM File is already parsed !!");
        return 0;
    }
    const int rc = OVRA_ParseLSTFile(installer);
    if (rc != 0) {
        if (OVRA_ReportsToCloud(UpdateType())) {
            OVRA_ReportToCloud(installer, OVRA_CLOUD_STATUS_PARSE_FAILED);
        }
        // A manifest that can't be parsed also ends an open transaction. The failure mark is
        // stored in that case alone; without a transaction no record changes.
        if (get_Transaction_flag(ObjTrans_session) != 0) {
            OVRA_ResetTransactionSession();
            Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
            OVRA_StoreRecord(PERSIST_SW_UPDATE);
        }
        return rc;
    }
    KXLOG_INFO("LST File is parsed successfully\n");
    Obj_PersistData->LST_Parse = 1;
    Obj_PersistData->LST_Validation = 1;
    const InstallerData* data = OVRA_Installer::GetDataObj();
    if (ObjInstall_session != nullptr) {
        ObjInstall_session->update_mode = data->get_UpdateMode_type();
    }
    const OVRA_Section_tag* section = OVRA_SelectedSection(data);
    // Without a selected section the installation counts as not silent.
    Obj_PersistData->lst_silent_install = section != nullptr ? section->b_SilentInstall : 0;
    OVRA_StoreRecord(PERSIST_SW_UPDATE);
    OVRA_StoreRecord(PERSIST_INSTALL_SESSION);
    return 0;
}

}  // namespace

// Must run between updates: with m_bResourceRelease_answered left at 1, the next map update would
// return from ovra_handle_pre_installation_errors without asking NAV and VCA. A null installer or
// missing data object skips just its own part.
void OVRA_ResetPerUpdateState(OVRA_Installer* installer) {
    if (installer != nullptr) {
        installer->m_bResourceRelease_answered = 0;
    }
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (data != nullptr) {
        data->utility.fill(0);
        data->utility_done = 0;
    }
    OVRA_SetLstFilePath(nullptr);
}

int ovra_instlprocess_pre_installation(OVRA_Installer* installer, bool resume) {
    if (Obj_PersistData == nullptr) {
        KXLOG_ERR("Object Obj_PersistData = NULL");
        return OVRA_ERROR;
    }
    if (installer == nullptr || OVRA_Installer::GetDataObj() == nullptr) {
        return OVRA_ERROR;
    }
    int rc = ParseManifestOnce(installer);
    if (rc == 0) {
        // Runs even when the parse was skipped, and before the space check, so the revocations are
        // applied by the time space is judged.
        OVRA_Revoke(installer);
        if (!resume) {
            rc = installer->validate_available_space();
            if (rc != 0) {
                KXLOG_ERR("SWHOOK:: Space Not Available for Installation !!!");
            } else {
                KXLOG_INFO("SWHOOK:: Space Available for Installation !!!");
            }
            // A first run ends here with either result, so a lack of space leaves
            // Copy_to_cache_flag as it was.
            return rc;
        }
        rc = installer->set_resume_copy_path();
        if (rc == 0) {
            KXLOG_INFO(
                "SWHOOK:: Success in setting the the source path of package for extraction !!!");
            return 0;
        }
        KXLOG_ERR("SWHOOK:: Failure in setting the the source path of package for extraction !!!");
    }
    // Reached after a failed parse or, in a resume, when the copy paths couldn't be set. A first
    // run that failed to parse just returns its code.
    if (resume) {
        // The resumed installation is given up: the next download request must
        // copy again instead of finding everything "copied".
        Obj_PersistData->Copy_to_cache_flag = 0;
        OVRA_StoreRecord(PERSIST_SW_UPDATE);
    }
    return rc;
}

int OVRA_PreInstallFromCache(OVRA_Installer* installer, bool resume) {
    if (ObjInstall_session != nullptr) {
        ObjInstall_session->install_status_flag = 0;
    }
    B_Wakeup = 0;
    const int result = ovra_instlprocess_pre_installation(installer, resume);
    if (result != 0) {
        // The install handler that called this sends the one 1808 of the failure.
        KXLOG_ERR("SWHOOK:: Error in pre-installation process, stop installation !!!");
    }
    return result;
}

// Result 0 goes on to the copy; the other cases answer the manager and return. A return of 0 means
// the request was dealt with, not that packages were copied: a failed copy also ends in 0, since
// HandleDownloadErrors has reported it. -2 means a release request couldn't be sent or an object
// is missing.
int ovra_handle_pre_installation_errors(OVRA_Installer* installer, int result,
                                        uint32_t packageKind) {
    switch (result) {
        case LST_DIRECTIVE_ALREADY_PROCESSED:
            return OVRA_SendToManager(EOVRA_Manager_LSTAlreadyProcessed);
        case MAP_RESOURCE_RELEASE: {
            // With the release already answered there is nothing to ask again, and no message is
            // sent.
            if (installer != nullptr && installer->m_bResourceRelease_answered != 0) {
                return 0;
            }
            // Only answers to these requests count, not those of an earlier release.
            OVRA_ClearResourceReleaseStatus();
            // The manager waits before anyone is asked: a release answer, which reaches
            // it behind this message, is never dropped for coming too early.
            const uint32_t kind = OVRA_PKG_KIND_MAP;
            OVRA_SendToManager(EOVRA_Manager_WaitforResourceReleaseResponse, sizeof(kind), &kind);
            const int nav = RequestReleaseFrmOtherModules(installer, OVRA_MSGQ_NAV);
            const int vca = RequestReleaseFrmOtherModules(installer, OVRA_MSGQ_VCA);
            // Tested after both requests, so VCA is asked even when the one to NAV failed.
            if (nav != 0 || vca != 0) {
                KXLOG_ERR("Could not send the NAV/VCA Resource Release request");
                return -2;
            }
            KXLOG_INFO("Resource Release request for both NAV/VCA  sent successfully");
            return 0;
        }
        case NAV_VOICE_RESOURCE_RELEASE: {
            OVRA_ClearResourceReleaseStatus();
            const uint32_t kind = OVRA_PKG_KIND_NAV_VOICE;
            OVRA_SendToManager(EOVRA_Manager_WaitforResourceReleaseResponse, sizeof(kind), &kind);
            // A voice package needs VCA alone, and unlike the map case it asks each time, whatever
            // m_bResourceRelease_answered holds.
            if (RequestReleaseFrmOtherModules(installer, OVRA_MSGQ_VCA) != 0) {
                KXLOG_ERR("Could not send the VCA Resource Release request");
                return -2;
            }
            return 0;
        }
        case 0:
            break;
        default:
            KXLOG_ERR("SWHOOK:: Error in pre-installation process, stop installation !!!");
            OVRA_SendErrorToManager(EOVRA_Manager_DownloadFail, static_cast<uint32_t>(result),
                                    OVRA_PHASE_PRE_INSTALL, 0);
            return 0;
    }
    if (Obj_PersistData == nullptr || installer == nullptr) {
        return -2;
    }
    if (ObjInstall_session != nullptr) {
        ObjInstall_session->install_status_flag = 0;
    }
    // A navigation-voice package that lacked space (kind 7) installs from the
    // stick; the old voice image stays until the new one is verified, at its
    // installation.
    (void)packageKind;
    // Stays OVRA_ERROR when the packages are already marked as copied, and HandleDownloadErrors
    // gets that code. This is why a resume that is given up clears Copy_to_cache_flag first.
    int rc = OVRA_ERROR;
    if (Obj_PersistData->Copy_to_cache_flag == 0) {
        // The failure is recorded before the copy starts and taken back on success, so a power cut
        // halfway leaves it marked as failed.
        Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
        OVRA_StoreRecord(PERSIST_SW_UPDATE);
        OVRA_StoreRecord(PERSIST_INSTALL_SESSION);
        if (isVHMToBeStarted(installer)) {
            OVRA_SendToManager(EOVRA_Manager_StartVHM);
        }
        rc = installer->DownloadPackages();
    } else {
        KXLOG_ERR("SWHOOK:: Packages are already copied; nothing is copied again");
    }
    HandleDownloadErrors(installer, rc);
    return 0;
}

// Settles a copy or download in one of three ways. Success and failure update the records and then
// tell the manager; a download still running in the background changes nothing, so
// Binary_Download_Failure stays at the 1 set before the start until a final result is handed in.
void HandleDownloadErrors(OVRA_Installer* installer, int result) {
    if (Obj_PersistData == nullptr) {
        return;
    }
    if (result == 0) {
        KXLOG_INFO("Copied packages successfully to cache\n");
        // Stored before the manager hears of the success, so an installation it starts finds the
        // copy on record even after a power cut.
        Obj_PersistData->Copy_to_cache_flag = 1;
        Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 0;
        OVRA_StoreRecord(PERSIST_SW_UPDATE);
        OVRA_StoreRecord(PERSIST_INSTALL_SESSION);
        if (OVRA_ReportsToCloud(UpdateType())) {
            OVRA_ReportToCloud(installer, OVRA_CLOUD_STATUS_ALL_COPIED);
        }
        OVRA_SendToManager(EOVRA_Manager_DownloadSuccess);
        return;
    }
    if (result == DOWNLOAD_IN_BACKGROUND) {
        KXLOG_INFO("Downloading via Tethra is started and follow a call back");
        return;
    }
    KXLOG_ERR("Error in copying packages to cache\n");
    // The records first, then the manager: a power cut in between must not keep
    // a transaction the manager was told had failed.
    if (get_Transaction_flag(ObjTrans_session) != 0) {
        OVRA_ResetTransactionSession();
        Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
        ForgetManifest();
        OVRA_StoreRecord(PERSIST_SW_UPDATE);
    }
    const OVRA_UpdateTypeRow& row = OVRA_UpdateTypeRowOf(UpdateType());
    // Outside a transaction this is the one failure that forgets the manifest. If the copy fails
    // for another reason, LST_Parse stays 1 and the next request goes straight on to the
    // revocations and the space check.
    if (result == LST_PKG_FILE_NOT_FOUND && row.reparsesOnMissingPackage) {
        ForgetManifest();
        OVRA_StoreRecord(PERSIST_SW_UPDATE);
        // The DTC is tied to the missing package: a provisioning update that fails otherwise
        // doesn't set it here.
        if (row.provisionsUnit) {
            if (OVRA_DiagSetDtcStatus(kDtcManifestPackageMissing, 1) == 0) {
                KXLOG_INFO("DID DTC bit is set\n");
            } else {
                KXLOG_ERR("Error in setting the DID DTC bit\n");
            }
        }
    }
    // The manager gets the original result code, whichever records were changed above.
    OVRA_SendErrorToManager(EOVRA_Manager_DownloadFail, static_cast<uint32_t>(result),
                            OVRA_PHASE_DOWNLOAD, 0);
}
