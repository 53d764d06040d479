/*
 * Serves the install thread's messages: it picks an installer from a table of slots by update
 * type, drives the download or installation steps on it and answers the manager by message. The
 * handlers share m_currentUpdateType, which each lookup of an installer overwrites even when it
 * finds none. A fresh installation, the failure reports and the phone-link handlers read it later.
 * A download request must therefore compare the old and new medium before its lookup. A resumed
 * installation takes its type from the persisted record instead, and both kinds then go through
 * the same validation, installation and post-installation.
 */
#include "install/sequence/installer_manager.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_clean.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "install/checks/version_validation.h"
#include "install/installer_result.h"
#include "install/log_scope.h"
#include "install/manifest/package_paths.h"
#include "install/phone/tethra_installer.h"
#include "install/sequence/core_installation.h"
#include "install/sequence/download_phase.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/installer.h"
#include "install/sequence/manager_messages.h"
#include "install/sequence/pending_activation.h"
#include "install/sequence/post_installation.h"
#include "install/sequence/sequence_records.h"
#include "install/update_types.h"
#include "install/usb/usb_installer.h"
#include "install/wifi/wifi_installer.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

namespace {

constexpr uint32_t kZoneFieldChange = 53;

const OVRA_UpdateTypeRow& RowOf(int type) {
    return OVRA_UpdateTypeRowOf(static_cast<uint32_t>(type));
}

bool FromStick(int type) {
    return RowOf(type).medium == MEDIUM_USB;
}

// An update of another medium; a value without a row (2 is not used) counts with them.
bool FromOtherMedium(int type) {
    // Negative values and OVRA_UPDATE_NONE are ruled out first, so a change from the stick to one
    // of them clears no cache.
    return type >= 0 && type != OVRA_UPDATE_NONE && !FromStick(type);
}

// Changes the object in memory only; the callers store the transaction record themselves
// afterwards.
void ResetTransSession() {
    if (ObjTrans_session != nullptr) {
        *ObjTrans_session = OVRA_TransSession();
    }
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Reads a body of exactly `size` bytes.
bool ReadBody(void* handle, void* out, uint32_t size) {
    // The length must match before anything is copied, so a shorter or longer message is refused
    // with `out` untouched.
    return QelGetMsgLength(handle) == size &&
           QelGetMsgData(handle, out, size) == QEL_STATUS_SUCCESS;
}

// Answers a successful installation with 1807. A cloud update whose directive is
// gone has the vehicle log go to the cloud again.
void ReportInstalled(const OVRA_UpdateTypeRow& row) {
    // A successful toggle of the applications or images sets this flag, so it is read after the
    // core installation and sent as the answer's one-byte body.
    const uint8_t yetToActivate = OVRA_Installer::m_bYetToActivate_flag.load() ? 1 : 0;
    if (row.cloud != OVRA_CLOUD_NONE &&
        OVRA_IsFilePresent(OVRA_DirectivePathIn(row, OVRA_CACHE_DIR).c_str()) != 0 &&
        Obj_PersistData != nullptr) {
        // The presence check returns 0 for a file that exists, so this branch runs when the
        // directive is gone. The mark is stored before the answer is sent, and stays until
        // OnResetPostDil clears it.
        Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL = 1;
        OVRA_StoreRecord(PERSIST_SW_UPDATE);
        OVRA_StoreRecord(PERSIST_SYSTEM_DATE);
        OVRA_StoreRecord(PERSIST_IGNITION_COUNT);
    }
    OVRA_SendToManager(EOVRA_Manager_InstallSuccess, sizeof(yetToActivate), &yetToActivate);
}

}  // namespace

// No type is current at first, so the first download request clears the parse flags but neither
// medium's cache.
InstallerManager::InstallerManager() : m_currentUpdateType(OVRA_UPDATE_NONE) {
    // One installer per slot serves every update type whose row names the slot.
    m_installers[OVRA_INSTALLER_USB] = std::make_unique<OVRA_UsbInstaller>();
    m_installers[OVRA_INSTALLER_WIFI] = std::make_unique<OVRA_WiFiInstaller>();
    m_installers[OVRA_INSTALLER_TETHRA] = std::make_unique<OVRA_TethraInstaller>();
}

// Defined here and not in the header, where OVRA_Installer is only declared: deleting through the
// unique_ptr needs the complete class.
InstallerManager::~InstallerManager() = default;

OVRA_Installer* InstallerManager::GetInstallerObject(int type) {
    // Set before the checks below, so a type that ends in null is current as well, and a later
    // fresh installation would look up that same type.
    m_currentUpdateType = type;
    const OVRA_UpdateTypeRow& row = RowOf(type);
    // Such a row names no slot, so its value must not reach the array index below.
    if (row.installer == OVRA_INSTALLER_NONE) {
        return nullptr;
    }
    OVRA_Installer* installer = m_installers[row.installer].get();
    if (installer == nullptr) {
        KXLOG_ERR("SWHOOK:: The %s installer is not available, update type %d can't be served",
                  row.installerName, type);
        return nullptr;
    }
    return installer->Initialize(type);
}

// A row that names no slot gives false: only a named but empty slot counts as unavailable.
bool InstallerManager::IsInstallerUnavailable(int type) const {
    const OVRA_UpdateTypeRow& row = RowOf(type);
    return row.installer != OVRA_INSTALLER_NONE && m_installers[row.installer] == nullptr;
}

void InstallerManager::RefuseUnavailable(int type, uint32_t command, uint32_t phase,
                                         uint32_t thirdWord) {
    // The callers come here after any failed lookup, also one caused by a missing data object.
    // Only the empty slot is answered to the manager; the other causes end with the caller's log
    // lines.
    if (!IsInstallerUnavailable(type)) {
        return;
    }
    KXLOG_ERR("SWHOOK:: Update type %d refused: its installer is not available", type);
    if (Obj_PersistData != nullptr) {
        OVRA_StoreRecord(PERSIST_SW_UPDATE);
    }
    OVRA_SendErrorToManager(command, OVRA_ERROR, phase, thirdWord);
}

eQelStatus InstallerManager::OnDownload(void* handle) {
    OVRA_LOG_SCOPE();
    if (Obj_PersistData != nullptr) {
        // Taken over before B_Wakeup is cleared further down. A request that ends before that
        // point leaves B_Wakeup as it was for the next one.
        Obj_PersistData->WakeUp_flag = B_Wakeup;
    }
    if (handle == nullptr) {
        KXLOG_ERR("Handle is Null\n");
        return 0;
    }
    OvraDownloadRequest request = {};
    if (!ReadBody(handle, &request, sizeof(request))) {
        KXLOG_ERR("SWHOOK:: Download medium info is not available");
        return -2;
    }
    const int type = static_cast<int>(request.updateType);
    // Has to run before the lookup, which overwrites the current type. Afterwards the previous and
    // the new type would be equal, and a change from the stick to another medium would go
    // unnoticed with the old cache still in place.
    Reset_PreswitchingInfo(type);
    OVRA_Installer* installer = GetInstallerObject(type);
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (installer == nullptr || data == nullptr) {
        KXLOG_ERR("SWHOOK:: Failed to get Installer Object for Given UpdateType=%d", type);
        RefuseUnavailable(type, EOVRA_Manager_DownloadFail, OVRA_PHASE_PRE_INSTALL, 0);
        return -2;
    }
    B_Wakeup = 0;
    // The manager repeats a request after a resource release: the same update.
    if (request.packageKind != OVRA_PKG_KIND_MAP &&
        request.packageKind != OVRA_PKG_KIND_NAV_VOICE) {
        // The two package kinds tested above skip this, so their requests keep the state the
        // installer already has.
        OVRA_ResetPerUpdateState(installer);
    }
    InstallStatusUpdateToDID419E(installer, 0);
    if (installer->PreDownloadMediumSpecific() != 0) {
        return -2;
    }
    // The result is not judged here: the error handler gets it, success included, and its return
    // value becomes the status of this message.
    const int rc = ovra_instlprocess_pre_installation(installer, false);
    return ovra_handle_pre_installation_errors(installer, rc, request.packageKind);
}

// Moves each selected package into the install cache and points copy_to_cache at its new place,
// the path that is tested before a package is installed. A package that can't be moved keeps its
// old path and the loop goes on, so one failure does not hold back the others.
void InstallerManager::MovePackagesToInstallCache(bool resume) {
    InstallerData* data = OVRA_Installer::GetDataObj();
    const int count = OVRA_SelectedPackageCount(data);
    for (int i = 0; i < count; ++i) {
        const std::string target = std::string(OVRA_INSTALL_CACHE_DIR) + data->packagename[i];
        // The name is appended to the directory as it stands, so a name with parent steps could
        // lead elsewhere. A refused package is not moved and keeps its path.
        if (!OVRA_IsPathUnder(OVRA_INSTALL_CACHE_DIR, target)) {
            KXLOG_ERR("SWHOOK::Package path will be taken as %s", data->copy_to_cache[i].c_str());
            continue;
        }
        // A resume finds the package moved already, or (cut between its
        // download and its move) still where it was downloaded: it moves then.
        if (resume && (OVRA_IsFilePresent(target.c_str()) == 0 ||
                       OVRA_IsFilePresent(data->copy_to_cache[i].c_str()) != 0)) {
            // Presence is reported as 0. If the target exists, its path is taken over. If neither
            // file exists, the target is taken too, and the later presence test fails the package.
            // If only the downloaded file exists, this branch is skipped and the move below runs.
            data->copy_to_cache[i] = target;
            KXLOG_INFO("SWHOOK::(Extraction resume) Package path taken as %s", target.c_str());
            continue;
        }
        if (OVRA_ExecuteQNXCommand({"mv", data->copy_to_cache[i], target}) == 0) {
            KXLOG_INFO("SWHOOK::Moved package successfully from %s to %s",
                       data->copy_to_cache[i].c_str(), target.c_str());
            // Updated only once the move has succeeded, so that the path keeps naming the place
            // where the file is.
            data->copy_to_cache[i] = target;
        } else {
            KXLOG_ERR("SWHOOK::Moving package from %s to %s failed.",
                      data->copy_to_cache[i].c_str(), target.c_str());
            KXLOG_ERR("SWHOOK::Package path will be taken as %s", data->copy_to_cache[i].c_str());
        }
    }
}

OVRA_Installer* InstallerManager::ResumeInstallation(InstallerData* data) {
    int stored = OVRA_UPDATE_NONE;
    if (Obj_PersistData != nullptr) {
        stored = static_cast<int>(Obj_PersistData->update_type);
        Obj_PersistData->LST_Parse = 0;
        Obj_PersistData->LST_Validation = 0;
    }
    // Only logged: the lookup below decides whether the resume ends.
    if (stored == OVRA_UPDATE_NONE) {
        KXLOG_ERR("Failed to get update_type from Obj_PersistData! Cannot resume Installation!!");
    }
    // This also makes the stored type the current one, which the failure reports here and in
    // InstallAndReport send along.
    OVRA_Installer* installer = GetInstallerObject(stored);
    if (installer == nullptr || data == nullptr) {
        KXLOG_ERR("QelGetMsgData l_InstallObj or InstallerData_pointer is NULL");
        KXLOG_ERR("Problem in resuming Installation.");
        RefuseUnavailable(stored, EOVRA_Manager_InstallFail, OVRA_PHASE_PRE_INSTALL,
                          static_cast<uint32_t>(stored));
        return nullptr;
    }
    // Set after the lookup has initialised the installer and before the medium's own step, so it
    // is in place when that step runs. OnInstall puts it back to 0 for a fresh installation.
    data->resume_flag = 1;
    const int rc = installer->PreInstallMediumSpecific(true);
    if (rc != 0) {
        // The one report of this failure: the installers leave it to this handler.
        KXLOG_ERR("SWHOOK:: Error in pre-installation process, stop installation !!!");
        // A negative result goes out as unsigned: -2 is sent as 4294967294.
        OVRA_SendErrorToManager(EOVRA_Manager_InstallFail, static_cast<uint32_t>(rc),
                                OVRA_PHASE_PRE_INSTALL, static_cast<uint32_t>(m_currentUpdateType));
        KXLOG_ERR("Problem in resuming Installation.");
        return nullptr;
    }
    // Sent only after the medium's step has succeeded, so a resume that fails there does not start
    // it.
    if (isVHMToBeStarted(installer)) {
        OVRA_SendToManager(EOVRA_Manager_StartVHM);
    }
    return installer;
}

void InstallerManager::InstallAndReport(OVRA_Installer* installer) {
    // Read once, so that the failure reports and the success row below refer to the same type.
    const uint32_t current = static_cast<uint32_t>(m_currentUpdateType);
    // Before this installation writes anything; a resumed one validated already.
    if (Obj_PersistData != nullptr && Obj_PersistData->Version_Validation_Flag == 0) {
        // The note lets a failed attempt take back what this installation wrote and leave what was
        // already awaiting activation. Taken again in the middle of an installation, it would
        // count the earlier part as already there.
        OVRA_NoteActivationBefore();
    }
    int rc = ovra_instlprocess_valdiate_version(installer);
    if (rc != 0) {
        // This path does not reach FinishAttempt, which otherwise drops the note at the end of an
        // attempt.
        OVRA_ForgetActivationNote();
        KXLOG_ERR("SWHOOK:: Error in validation of version, stop installation !!!");
        OVRA_SendErrorToManager(EOVRA_Manager_InstallFail, static_cast<uint32_t>(rc),
                                OVRA_PHASE_VERSION_VALIDATION, current);
        return;
    }
    rc = ovra_instlprocess_core_installation(installer);
    // Neither a success nor a failure is reported, and the post-installation is skipped. The
    // manager has been told by a message of its own, and the utility's installed mark was put back
    // to 0, so it runs again next time.
    if (rc == POPUP_UTILITY_IN_VHM) {
        KXLOG_INFO(
            "SWHOOK::This is a popup utility in VHM mode scenario,Hence installation will not "
            "continue");
        return;
    }
    if (rc == 0) {
        ReportInstalled(OVRA_UpdateTypeRowOf(current));
    } else {
        KXLOG_ERR("SWHOOK:: Error in installation of packages!!!");
        KXLOG_ERR("SWHOOK:: Installation of Packages is Unsuccessfull\n");
        OVRA_SendErrorToManager(EOVRA_Manager_InstallFail, static_cast<uint32_t>(rc),
                                OVRA_PHASE_INSTALL, current);
    }
    // Runs after a failed installation too and gets its result. The manager has its answer by now,
    // so a failure here is only logged.
    if (ovra_instlprocess_post_installation(installer, rc) == 0) {
        KXLOG_INFO("SWHOOK:: Success in post installation settings!!!");
    } else {
        KXLOG_ERR("SWHOOK::Error in post installation settings!!!");
    }
}

eQelStatus InstallerManager::OnInstall(void* handle) {
    OVRA_LOG_SCOPE();
    if (handle == nullptr) {
        return -2;
    }
    if (Obj_PersistData != nullptr) {
        Obj_PersistData->WakeUp_flag = B_Wakeup;
    }
    uint8_t resume = 0;
    // The body is a single byte, and any value but 0 asks for a resume.
    if (!ReadBody(handle, &resume, sizeof(resume))) {
        KXLOG_ERR("QelGetMsgData Is resume  Update info failed");
        KXLOG_ERR("Problem in resuming Installation.");
        return -2;
    }
    InstallerData* data = OVRA_Installer::GetDataObj();
    OVRA_Installer* installer = nullptr;
    if (resume != 0) {
        // A resume takes the stored type: initialising the current one first would
        // overwrite it.
        installer = ResumeInstallation(data);
        if (installer == nullptr) {
            return -2;
        }
    } else {
        // A fresh installation names no type itself: it takes the one left by the last lookup, for
        // instance that of the download request, and initialises its installer again.
        installer = GetInstallerObject(m_currentUpdateType);
        if (installer == nullptr || data == nullptr) {
            KXLOG_ERR("Problem in resuming Installation.");
            RefuseUnavailable(m_currentUpdateType, EOVRA_Manager_InstallFail,
                              OVRA_PHASE_PRE_INSTALL, static_cast<uint32_t>(m_currentUpdateType));
            return 0;
        }
        // A fresh installation: nothing of an earlier resumed one carries over.
        data->resume_flag = 0;
    }
    // `data` can't be null here: ResumeInstallation returns null without it, and the fresh branch
    // has tested it.
    if (OVRA_UpdateTypeRowOf(data->get_Update_type()).packages == OVRA_PACKAGES_DOWNLOADED) {
        MovePackagesToInstallCache(resume != 0);
    }
    InstallAndReport(installer);
    // The status does not tell how the installation went; that is in the messages sent to the
    // manager.
    return 0;
}

eQelStatus InstallerManager::OnSetResourceReleaseResponse(void* handle) {
    OvraDownloadRequest response = {};
    if (handle == nullptr || !ReadBody(handle, &response, sizeof(response))) {
        KXLOG_ERR("SWHOOK:: Download medium info is not available");
        return -2;
    }
    const int type = static_cast<int>(response.updateType);
    // Makes the answered type current without the medium comparison, so no cache or directive is
    // cleared here; that is left to the download request.
    OVRA_Installer* installer = GetInstallerObject(type);
    if (installer == nullptr || OVRA_Installer::GetDataObj() == nullptr) {
        KXLOG_ERR("SWHOOK:: Failed to get Installer Object for Given UpdateType=%d", type);
        return -2;
    }
    // Set after the lookup, since the lookup runs Initialize on the same installer.
    installer->m_bResourceRelease_answered = 1;
    // The body goes back unchanged, so the manager has the same request data to go on with, and
    // the status of the send becomes the status of this handler.
    return OVRA_SendToManager(EOVRA_Manager_ResourceReleaseResponse_Go_to_Download,
                              sizeof(response), &response);
}

eQelStatus InstallerManager::OnTransactionBRELK(void*) {
    if (ObjInstall_session != nullptr) {
        // This mark is stored before the transaction session is emptied and stored, so the new
        // phase is recorded first.
        ObjInstall_session->second_phase = 1;
        OVRA_StoreRecord(PERSIST_INSTALL_SESSION);
        KXLOG_INFO("Transaction info saved");
    }
    ResetTransSession();
    OVRA_StoreRecord(PERSIST_TRANSACTION_SESSION);
    return 0;
}

// Starts over for a new manifest: the persisted update data, the transaction session and the phase
// mark set by OnTransactionBRELK are all reset. Both fields of the install session are covered by
// the last store, so that one has to stay after them.
eQelStatus InstallerManager::OnNewBrelkManifest(void*) {
    OVRA_ResetPersistData();
    OVRA_ResetCUPersistData();
    ResetTransSession();
    if (ObjInstall_session != nullptr) {
        ObjInstall_session->install_status_flag = 0;
    }
    OVRA_StoreRecord(PERSIST_TRANSACTION_SESSION);
    if (ObjInstall_session != nullptr) {
        ObjInstall_session->second_phase = 0;
    }
    OVRA_StoreRecord(PERSIST_INSTALL_SESSION);
    return 0;
}

eQelStatus InstallerManager::OnResetPostDil(void*) {
    if (Obj_PersistData != nullptr) {
        // Takes back the mark that ReportInstalled sets after a cloud update without its
        // directive.
        Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL = 0;
    }
    OVRA_StoreRecord(PERSIST_SW_UPDATE);
    return 0;
}

OVRA_TethraInstaller* InstallerManager::RunningPhoneDownload(const char* what) {
    // The cast holds because the constructor puts this class into the slot. The slot is read
    // directly, as GetInstallerObject would change the current type and run Initialize in the
    // middle of a download.
    auto* phone = static_cast<OVRA_TethraInstaller*>(m_installers[OVRA_INSTALLER_TETHRA].get());
    // The phone's messages act on its own download only: whatever else runs is
    // not re-initialised to the phone link by a late chunk, pause or loss.
    if (m_currentUpdateType != OVRA_UPDATE_TETHRA || phone == nullptr || !phone->IsDownloading() ||
        OVRA_Installer::GetDataObj() == nullptr) {
        KXLOG_INFO("SWHOOK:: %s belongs to no running Tethra download (update type %d), ignored",
                   what, m_currentUpdateType);
        return nullptr;
    }
    return phone;
}

eQelStatus InstallerManager::ManageDownload(void*) {
    OVRA_TethraInstaller* installer = RunningPhoneDownload("The next package");
    return installer != nullptr ? installer->DownloadManager() : -2;
}

eQelStatus InstallerManager::ManageDownloadCallbacks(void* handle) {
    OVRA_TethraInstaller* installer = RunningPhoneDownload("A chunk");
    if (installer == nullptr) {
        return -2;
    }
    // One byte longer than the longest path. With a limit of N, lengths 1 to N pass and N+1 is
    // refused, so a path of full length still has room for its terminator.
    char path[kOvraChunkPathLen + 1] = {};
    const uint32_t length = QelGetMsgLength(handle);
    if (length == 0 || length > kOvraChunkPathLen ||
        QelGetMsgData(handle, path, kOvraChunkPathLen) != QEL_STATUS_SUCCESS) {
        return -2;
    }
    path[kOvraChunkPathLen] = '\0';
    KXLOG_INFO("Downloaded Package path = %s", path);
    return installer->HandleDownloadCallbacks(path);
}

eQelStatus InstallerManager::ManageDownloadPauseCallbacks(void* handle) {
    uint8_t status = 0;
    // The body is checked first, so a malformed pause ends with -2 whether or not a download runs.
    if (!ReadBody(handle, &status, sizeof(status))) {
        return -2;
    }
    OVRA_TethraInstaller* installer = RunningPhoneDownload("A pause");
    return installer != nullptr ? installer->HandleDownloadPauseCallbacks(status) : -2;
}

eQelStatus InstallerManager::ManageDownloadFailureBczMediumDisconnect(void*) {
    KXLOG_INFO("Medium used for downloading = %d", m_currentUpdateType);
    if (OVRA_TethraInstaller* installer = RunningPhoneDownload("The loss of the phone")) {
        installer->HandleDownloadMediaDisconnected();
    }
    // A loss that concerns no running download is not an error, so the status is 0 in both cases.
    return 0;
}

// Chooses by the pair of old and new type. With no previous type only the flags are cleared;
// between the stick and another medium the flags and the old medium's cache go; from one cloud
// type to another both stay.
int InstallerManager::Reset_PreswitchingInfo(int newType) {
    const int previous = m_currentUpdateType;
    OVRA_PersistData* p = Obj_PersistData;
    // Clears the flags in memory only and does nothing without a persisted record.
    auto clearFlags = [p] {
        if (p != nullptr) {
            p->LST_Validation = 0;
            p->LST_Parse = 0;
        }
    };
    // Starts as a failure, so the message below appears only when a cache was cleared and that
    // succeeded.
    int cleaned = -2;
    if (previous == OVRA_UPDATE_NONE) {
        clearFlags();
    } else if (FromOtherMedium(previous) && FromStick(newType)) {
        clearFlags();
        cleaned = OVRA_BRELK_to_USB_ClearCache();
    } else if (FromStick(previous) && FromOtherMedium(newType)) {
        clearFlags();
        cleaned = OVRA_USB_to_BRELK_ClearCache();
    }
    if (cleaned == 0) {
        KXLOG_INFO(
            "Packages and directive files copied during WCU / KEPA updation are cleared "
            "from %s\n",
            OVRA_CACHE_DIR);
    }
    // Runs even when the medium stays the same, as two types of one medium may have different
    // directives.
    RemoveDirectiveFilesExcept(newType);
    return 0;
}

void InstallerManager::RemoveDirectiveFilesExcept(int type) {
    // With rows naming {x}, {x, y} and {y} and the first type kept, x stays although the second
    // row names it too, and y is collected once. Then y, y.trans and y.old are looked for.
    const std::vector<std::string> kept = OVRA_DirectiveNames(RowOf(type));
    std::vector<std::string> directives;
    for (const OVRA_UpdateTypeRow& row : OVRA_UpdateTypeRows()) {
        for (const std::string& name : OVRA_DirectiveNames(row)) {
            // The VIN comes from the CAN bus: only a plain file name is deleted.
            if (OVRA_IsPlainFileName(name) && !Contains(kept, name) &&
                !Contains(directives, name)) {
                directives.push_back(name);
            }
        }
    }
    for (const std::string& name : directives) {
        for (const char* suffix : {"", ".trans", ".old"}) {
            const std::string path = std::string(OVRA_CACHE_DIR) + name + suffix;
            // Only files that exist are logged and removed, so the log names no file that was not
            // there.
            if (OVRA_IsFilePresent(path.c_str()) == 0) {
                KXLOG(kZoneFieldChange, "Deleting directive File %s", path.c_str());
                OVRA_Remove_SingleFile(path.c_str());
            }
        }
    }
}
