/*
 * Carries out an update whose directive (the manifest) and packages come from a USB stick. The
 * compare function sorts the stick's directive into new, unfinished or fully processed, and
 * PreDownloadMediumSpecific ends the update in the last case. ManifestfilePath supplies the
 * manifest to parse: the cached one when something is to be resumed, otherwise a fresh copy from
 * the stick. set_resume_copy_path looks on the stick for packages the cache lacks. Obj_PersistData
 * and the session objects are shared state, so a flag cleared for a new directive also changes
 * what ResumeManifestfile later finds to resume.
 */
#include "install/usb/usb_installer.h"

#include <cstring>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "install/checks/version_check.h"
#include "install/checks/version_inf.h"
#include "install/installer_result.h"
#include "install/log_scope.h"
#include "install/manifest/lst_transaction_names.h"
#include "install/sequence/download_phase.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/install_protocol.h"
#include "install/sequence/manager_messages.h"
#include "install/sequence/post_installation.h"
#include "install/update_types.h"
#include "install/usb/lst_file_path.h"
#include "install/usb/lst_hash_compare.h"
#include "install/usb/stick_manifest.h"
#include "install/usb/usb_mount_point.h"
#include "install/usb/usb_stick_package.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"

namespace {

bool Exists(const std::string& path) {
    // OVRA_IsFilePresent answers 0 for a file that is there, so the test is against 0.
    return OVRA_IsFilePresent(path.c_str()) == 0;
}

std::string SessionPath() {
    if (ObjInstall_session == nullptr) {
        return std::string();
    }
    // The length is capped at the array size, so a path that fills the array without a terminator
    // is still read within bounds.
    return std::string(ObjInstall_session->path,
                       strnlen(ObjInstall_session->path, sizeof(ObjInstall_session->path)));
}

// A new directive on the stick starts from nothing the old one left behind.
void ResetForNewDirective(InstallerData* data) {
    KXLOG_INFO("SWHOOK:: Directive Files are different");
    // Obj_PersistData is used here without a null test because the caller has already made it; the
    // transaction session may be null and is then skipped.
    OVRA_ResetPersistData();
    data->map_package = 0;
    // A transaction tried by the old directive is not this one's: its flag would
    // hold back the end of a provisioning.
    data->set_transaction_flag(0);
    if (ObjTrans_session != nullptr) {
        ObjTrans_session->Transaction_flag = 0;
        ObjTrans_session->unused1 = 0;
        ObjTrans_session->phase_installed = 0;
        ObjTrans_session->update_mode = OVRA_MODE_NONE;
        std::memset(ObjTrans_session->path, 0, sizeof(ObjTrans_session->path));
    }
    if (ObjInstall_session != nullptr) {
        // Only the progress flags go back to 0. The session's path stays until ManifestfilePath
        // records the next copied manifest.
        ObjInstall_session->install_status_flag = 0;
        ObjInstall_session->second_phase = 0;
    }
    set_bstart_2ndPartofMap_flag(Obj_PersistData, 0);
    // Whatever the end of the last installation still owed is not this update's.
    Obj_PersistData->post_install_due = 0;
    Obj_PersistData->post_install_steps = 0;
    // Flags and sessions reach the store together: a power cut must not leave
    // sessions that still name the deleted directive beside cleared flags.
    OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
    OVRA_Write_ImmPersist(PERSIST_TRANSACTION_SESSION);
    OVRA_Write_ImmPersist(PERSIST_INSTALL_SESSION);
    const bool yetToActivate = OVRA_Installer::ActivationPending();
    KXLOG_INFO("m_bYetToActivate_flag is %d ", yetToActivate ? 1 : 0);
    // The pending directory is emptied only when no activation is outstanding, so files still
    // waiting for one survive a change of directive. A failed clearing is logged and does not stop
    // the update.
    if (!yetToActivate && OVRA_ClearDir(OVRA_PENDING_DIR) != 0) {
        KXLOG_ERR("Error in clearing %s directory\n", OVRA_PENDING_DIR);
    }
}

}  // namespace

OVRA_UsbInstaller::~OVRA_UsbInstaller() = default;

OVRA_Installer* OVRA_UsbInstaller::Initialize(int updateType) {
    return OVRA_InitializeInstaller(this, OVRA_INSTALLER_USB, updateType);
}

// Looks for a cached manifest in one of two places: the path in the install session when
// resume_flag is set, or else the directive in the cache directory when a second phase is due.
// With resume_flag set, a missing session file is an error and the second-phase lookup is not
// tried. `path` is written only on success, so the caller can go on to the stick with it
// untouched.
int OVRA_UsbInstaller::ResumeManifestfile(std::string& path) {
    const InstallerData* data = GetDataObj();
    if (data == nullptr) {
        return OVRA_ERROR;
    }
    std::string candidate;
    if (data->resume_flag != 0) {
        candidate = SessionPath();
        // A transaction records its ".old" copy as the directive.
        if (OVRA_EndsWithOld(candidate) && Exists(candidate)) {
            candidate = OVRA_ManifestOfOldCopy(candidate);
        }
    } else if (ObjInstall_session != nullptr && ObjInstall_session->second_phase != 0) {
        KXLOG_INFO("2nd phase of Transaction to be resumed");
        const OVRA_UpdateTypeRow& row = OVRA_UpdateTypeRowOf(data->get_Update_type());
        candidate = OVRA_FindDirectiveIn(row, OVRA_CACHE_DIR);
        if (candidate.empty()) {
            KXLOG_INFO(row.missingDirectiveText, OVRA_DirectivePathIn(row, OVRA_CACHE_DIR).c_str());
        } else {
            KXLOG_INFO("LST File exists in the path %s", candidate.c_str());
        }
    }
    // Also catches an ".old" path whose file is gone: it was not mapped back above, so it fails
    // this test.
    if (candidate.empty() || !Exists(candidate)) {
        return OVRA_ERROR;
    }
    path = candidate;
    KXLOG_INFO("LST File %s is present in cache", candidate.c_str());
    KXLOG_INFO("Resuming Installation");
    return 0;
}

// Resuming takes precedence over the stick. Only when ResumeManifestfile finds nothing is the
// stick searched, its manifest copied into the cache and the copy's path returned.
int OVRA_UsbInstaller::ManifestfilePath(std::string& path) {
    KXLOG_INFO("Manifest file Path for USB...");
    InstallerData* data = GetDataObj();
    if (data == nullptr) {
        return OVRA_ERROR;
    }
    if (ResumeManifestfile(path) == 0) {
        KXLOG_INFO("LST File  is present in cache %s", path.c_str());
        // A resumed update still renames the stick's manifest at its end, when
        // the stick in the slot carries this very directive.
        const std::string stick = OVRA_StickManifestOf(path, data->get_Update_type());
        if (!stick.empty()) {
            OVRA_SetLstFilePath(stick.c_str());
            KXLOG_INFO("LST File exists in the path %s", stick.c_str());
        }
        return 0;
    }
    const std::string found = OVRA_StickManifest(data->get_Update_type());
    if (found.empty()) {
        const OVRA_UpdateTypeRow& row = OVRA_UpdateTypeRowOf(data->get_Update_type());
        KXLOG_ERR(row.missingDirectiveText,
                  OVRA_DirectivePathIn(row, OVRA_GetUsbMountPoint()).c_str());
        return OVRA_ERROR;
    }
    OVRA_SetLstFilePath(found.c_str());
    KXLOG_INFO("LST File exists in the path %s", found.c_str());
    KXLOG_INFO("copying LST file from USB to cache");
    if (ObjInstall_session != nullptr) {
        // ResumeManifestfile reads this flag, so leaving it set would make a later call treat the
        // fresh manifest as a second phase to resume.
        ObjInstall_session->second_phase = 0;
    }
    if (OVRA_Lst* lst = data->get_lstObj_pointer()) {
        // Sections parsed from an earlier manifest must not mix with those of the one about to be
        // copied.
        lst->Reset_Lst_Sections();
    }
    // Keeps just the file name: a stick path ending in "/install.lst" gives OVRA_CACHE_DIR
    // followed by "install.lst". Nothing is put between the two, so OVRA_CACHE_DIR has to end in
    // "/".
    const std::string destination =
        std::string(OVRA_CACHE_DIR) + found.substr(found.rfind('/') + 1);
    if (OVRA_CopyFile(found.c_str(), destination.c_str()) != 0) {
        KXLOG_ERR("copy unsuccessful from source %s to destination %s", found.c_str(),
                  destination.c_str());
        return MEM_NOSPACE_TO_COPY;
    }
    KXLOG_INFO("copy successful from source %s to destination %s", found.c_str(),
               destination.c_str());
    path = destination;
    if (ObjInstall_session != nullptr) {
        // Recorded only after the copy succeeded, so the session never takes the name of a cache
        // file that failed to be written. SessionPath reads it back on a resume.
        qel::CopyBounded(ObjInstall_session->path, sizeof(ObjInstall_session->path),
                         destination.c_str());
    }
    return 0;
}

// Returns nonzero in one case only: same directive, no unfinished installation in this mode and no
// second phase due. For example, install_status_flag 1 with second_phase 0 gives
// LST_DIRECTIVE_ALREADY_PROCESSED, while second_phase 1 gives 0 and the update goes on.
int ovra_instlprocess_compare_directve_reset_perstdata(OVRA_Installer* installer) {
    (void)installer;
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (data == nullptr) {
        KXLOG_ERR("l_InstallerDataObj pointer is null \n");
        return 0;
    }
    const uint32_t mode = data->get_UpdateMode_type();
    // An update from another medium has no stick directive to compare, so it passes before any
    // state is touched.
    if (OVRA_UpdateTypeRowOfMode(mode).medium != MEDIUM_USB) {
        return 0;
    }
    if (Obj_PersistData == nullptr || ObjInstall_session == nullptr) {
        return 0;
    }
    KXLOG_INFO("Directive File %s", SessionPath().c_str());
    KXLOG_INFO("Trans flag  %d, Wake up flag %d", get_Transaction_flag(ObjTrans_session),
               Obj_PersistData->WakeUp_flag);
    if (OVRA_CalculateCompare_Hash_Lst(static_cast<int>(mode)) != 0) {
        ResetForNewDirective(data);
        return 0;
    }
    KXLOG_INFO("SWHOOK:: Directive Files are same");
    // Both conditions are needed: a flag of 0 left by another update mode does not count as this
    // update's unfinished work and falls through to the second-phase test.
    if (ObjInstall_session->install_status_flag == 0 && ObjInstall_session->update_mode == mode) {
        KXLOG_INFO("Installation was incomplete Wake up flag %d", Obj_PersistData->WakeUp_flag);
        if (Obj_PersistData->WakeUp_flag != 0) {
            KXLOG_INFO("SWHOOK:: Installation was incomplete from previous ignition cycle");
            // The parsed manifest lived in memory only: parse it again.
            Obj_PersistData->LST_Parse = 0;
            Obj_PersistData->LST_Validation = 0;
        } else {
            KXLOG_INFO("SWHOOK:: Installation was incomplete in this ignition cycle");
        }
        return 0;
    }
    if (ObjInstall_session->second_phase != 0) {
        OVRA_ResetPersistData();
        KXLOG_INFO("Trans Session is set\n");
        return 0;
    }
    KXLOG_INFO("LST File is already processed\n");
    return LST_DIRECTIVE_ALREADY_PROCESSED;
}

int OVRA_UsbInstaller::PreDownloadMediumSpecific() {
    KXLOG_INFO("SWHOOK:: USB update started ....!!");
    int result = 0;
    if (ovra_instlprocess_compare_directve_reset_perstdata(this) != 0) {
        // The data object needs no null test here, since the compare returns nonzero only after it
        // has found one.
        OVRA_RenameProcessedStickManifest(GetDataObj()->get_Update_type());
        if (OVRA_SendToManager(EOVRA_Manager_LSTAlreadyProcessed) == 0) {
            KXLOG_INFO("OVRA_SendMessageToQueue success of EOVRA_Manager_LSTAlreadyProcessed msg");
        } else {
            KXLOG_ERR("OVRA_SendMessageToQueue failed of EOVRA_Manager_LSTAlreadyProcessed msg");
        }
        // Set whether or not the message reached the manager; a failed send is only logged.
        result = -2;
    }
    ovra_remove_InstalledPacks(this);
    return result;
}

int OVRA_UsbInstaller::PreInstallMediumSpecific(bool resume) {
    KXLOG_INFO("Resume update resumeUsbUpdate \n");
    return OVRA_PreInstallFromCache(this, resume);
}

// Walks the selected packages and stops at the first that can be had from neither cache nor stick.
// If package 0 is cached and package 1 is a "Nav_Voice" found only on the stick, package 0 is
// skipped, copy_to_cache[1] becomes source_path[1] and the result is 0.
int OVRA_UsbInstaller::set_resume_copy_path() {
    InstallerData* data = GetDataObj();
    if (data == nullptr || Obj_PersistData == nullptr) {
        return OVRA_ERROR;
    }
    // Cleared first so that an answer from an earlier call cannot outlive it.
    m_onlyOneUtility = false;
    const int count = OVRA_SelectedPackageCount(data);
    // Stays the result when no package is selected, because the loop then never runs.
    int result = OVRA_ERROR;
    for (int i = 0; i < count; ++i) {
        const std::string& cached = data->copy_to_cache[i];
        if (Exists(cached) || Obj_PersistData->pkg_installed[i] != 0) {
            KXLOG_INFO(
                "Package %s is present or package is already installed.Hence no copy path change "
                "required",
                data->packagename[i].c_str());
            result = 0;
            continue;
        }
        KXLOG_INFO("Package %s is not present in cache.Hence copy path change to USB is required",
                   data->packagename[i].c_str());
        const std::string mount = OVRA_GetUsbMountPoint();
        if (mount.empty()) {
            KXLOG_ERR(
                "Package is neither present in cache nor USB is connected to resume.Hence "
                "installation will fail");
            // Without a stick the stored progress is dropped as well; a mounted stick that merely
            // lacks the package leaves it alone.
            OVRA_ResetPersistData();
            return LST_PKG_FILE_NOT_FOUND;
        }
        KXLOG_INFO("USB is present and mounted at %s", mount.c_str());
        const std::string& source = data->source_path[i];
        if (source.empty() || !Exists(source)) {
            KXLOG_ERR("Package %s is neither present in cache nor in USB ",
                      data->packagename[i].c_str());
            return LST_PKG_FILE_NOT_FOUND;
        }
        KXLOG_INFO("Package %s is present in USB", data->packagename[i].c_str());
        OVRA_InfData record;
        result = OVRA_ReadStickVersionFile(this, source, record);
        if (result != 0) {
            return result;
        }
        KXLOG_INFO("Type of pkg is %s", record.type.c_str());
        NoteVerifiedPackage(record, count);
        // Other types keep their cache path, and nothing is copied for them here.
        if (OVRA_InstallsFromStick(record)) {
            OVRA_MarkInstallFromStick(i);
        }
        result = 0;
    }
    return result;
}

uint64_t OVRA_UsbInstaller::GetSizeofPkgsToBeInstalled(const char* package) {
    return OVRA_GetFileSize(package);
}

// Nothing is downloaded for a stick update, so the download hooks from here to
// HandleDownloadMediaDisconnected do no work and report 0 where they return a value.
int OVRA_UsbInstaller::HandleDownloadCallbacks(const char* path) {
    OVRA_LOG_SCOPE();
    (void)path;
    return 0;
}

int OVRA_UsbInstaller::DownloadManager() {
    OVRA_LOG_SCOPE();
    return 0;
}

int OVRA_UsbInstaller::HandleDownloadPauseCallbacks(uint8_t status) {
    OVRA_LOG_SCOPE();
    (void)status;
    return 0;
}

void OVRA_UsbInstaller::HandleDownloadMediaDisconnected() {
    OVRA_LOG_SCOPE();
}

void OVRA_UsbInstaller::NoteVerifiedPackage(const OVRA_InfData& record, int count) {
    // With a count of 2 the answer is false whatever the record holds, and Is_UtilityType is not
    // called.
    m_onlyOneUtility = count == 1 && Is_UtilityType(record) == 1;
}

bool OVRA_UsbInstaller::HasOnlyOneUtility() {
    const InstallerData* data = GetDataObj();
    // The count is checked again because the selection may have changed since the flag was set.
    if (data == nullptr || OVRA_SelectedPackageCount(data) != 1) {
        return false;
    }
    // Only a version file verified in this run answers: whatever else lies in
    // "/tmp/" may come from another package or an earlier update.
    return m_onlyOneUtility;
}
