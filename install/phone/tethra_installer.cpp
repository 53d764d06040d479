/*
 * Prepares cache and manifest for an update brought by the phone, and closes the download when it
 * is paused or the phone is lost. A pause stores a failure mark in the persistent session;
 * PreDownloadMediumSpecific reads it on the next attempt and then keeps the cache instead of
 * clearing it. Both kinds of ending pass through EndDownload, which lowers the downloading flag
 * and reports the reason to the manager. Status messages for the cloud leave by the same phone
 * link.
 */
#include "install/phone/tethra_installer.h"

#include <cstring>
#include <string>

#include "consumer_update/phone/phone_link.h"
#include "consumer_update/phone/phone_protocol.h"
#include "frame/ovra_error_msges.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_vhm.h"
#include "frame/util/ovra_cache_clean.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_command.h"
#include "install/installer_result.h"
#include "install/log_scope.h"
#include "install/sequence/cloud_status.h"
#include "install/sequence/download_phase.h"
#include "install/sequence/install_protocol.h"
#include "install/sequence/manager_messages.h"
#include "install/update_types.h"
#include "platform/kxlog.h"

// Atomic, so that different threads can set and read it without a lock.
std::atomic<bool> g_PauseTimeoutReached{false};

namespace {

// Below this much room in the image store a lost phone is reported as a full cache.
constexpr uint64_t kCacheFullBytes = 1048576;
constexpr const char* kImageStore = "/fs/images/";

// The length is bounded by the field, so a path that fills it without a terminator is not read
// past its end. The caller checks ObjTrans_session first.
std::string TransactionPath() {
    return std::string(ObjTrans_session->path,
                       strnlen(ObjTrans_session->path, sizeof(ObjTrans_session->path)));
}

}  // namespace

OVRA_TethraInstaller::~OVRA_TethraInstaller() = default;

OVRA_Installer* OVRA_TethraInstaller::Initialize(int updateType) {
    return OVRA_InitializeInstaller(this, OVRA_INSTALLER_TETHRA, updateType);
}

// Finds the directive in the cache and hands it back in `path`. On failure `path` and the sections
// parsed earlier stay as they were, because both are touched after the check.
int OVRA_TethraInstaller::ManifestfilePath(std::string& path) {
    KXLOG_INFO("OVRA via Tethra Update is started ..");
    InstallerData* data = GetDataObj();
    const OVRA_UpdateTypeRow& row = OVRA_UpdateTypeRowOf(OVRA_UPDATE_TETHRA);
    const std::string found = OVRA_FindDirectiveIn(row, OVRA_CACHE_DIR);
    if (data == nullptr || found.empty()) {
        // The row supplies the format string itself, which takes the expected path as its
        // argument.
        KXLOG_ERR(row.missingDirectiveText, OVRA_DirectivePathIn(row, OVRA_CACHE_DIR).c_str());
        return OVRA_ERROR;
    }
    // Sections of an earlier parse are dropped so that they do not mix with those of the manifest
    // now found.
    if (OVRA_Lst* lst = data->get_lstObj_pointer()) {
        lst->Reset_Lst_Sections();
    }
    path = found;
    KXLOG_INFO("LST File exists in the path %s", found.c_str());
    // A transaction of this medium names its directive in the session.
    if (ObjTrans_session != nullptr && ObjTrans_session->update_mode == row.mode) {
        data->manifest_path = TransactionPath();
    }
    return 0;
}

int OVRA_TethraInstaller::PreDownloadMediumSpecific() {
    KXLOG_INFO("Tethra download started");
    // The mark is set by HandleDownloadPauseCallbacks. Clearing the cache in spite of it would
    // remove the partial file, and SendReqstForDownLoad would then reset its counters and ask from
    // offset 0.
    if (Obj_PersistData != nullptr && Obj_PersistData->ObjSessionStatus.Binary_Download_Failure) {
        // The cache keeps the interrupted package, which goes on from its bytes.
        KXLOG_INFO("A Tethra download was cut off: the cache keeps its packages");
        return 0;
    }
    KXLOG_INFO("There is no Binary donwload failure");
    // A failed clearing does not stop the download: the success line is merely left out of the log
    // and 0 is returned all the same.
    if (OVRA_USB_to_BRELK_ClearCache() == 0) {
        KXLOG_INFO("Packages and directive files copied during USB updation are cleared from %s",
                   OVRA_CACHE_DIR);
    }
    return 0;
}

int OVRA_TethraInstaller::PreInstallMediumSpecific(bool resume) {
    KXLOG_INFO("Tethra installation, resume %d", resume ? 1 : 0);
    // An installation of an earlier ignition cycle needs its manifest parsed again.
    return OVRA_PreInstallFromCache(this, resume);
}

// Passes without measuring anything, so a shortage of room is not noticed at this step.
int OVRA_TethraInstaller::validate_available_space() {
    KXLOG_INFO("No space check for a Tethra download");
    return 0;
}

// Gives 0 whatever the package, so the result says nothing about its real size.
uint64_t OVRA_TethraInstaller::GetSizeofPkgsToBeInstalled(const char* package) {
    (void)package;
    KXLOG_INFO("GetSizeofPkgsToBeInstalled of the Tethra installer");
    return 0;
}

// The flag falls before the manager is told, so phone messages handled after that no longer count
// as part of this download.
void OVRA_TethraInstaller::EndDownload(int result) {
    m_downloading = false;
    OVRA_SendErrorToManager(EOVRA_Manager_DownloadFail, static_cast<uint32_t>(result),
                            OVRA_PHASE_DOWNLOAD, 0);
}

int OVRA_TethraInstaller::HandleDownloadPauseCallbacks(uint8_t status) {
    OVRA_LOG_SCOPE();
    KXLOG_INFO("SWHOOK:: Status of TimerReachedPause [KEPA] = %d", status);
    // A nonzero status means the pause timer ran out; with 0 the download is ended in the same way
    // but the timeout flag is left untouched.
    if (status != 0) {
        g_PauseTimeoutReached = true;
    }
    // The package number and the mark are written to persistent storage before the manager hears
    // of the end, so the interruption is on record by the time it reacts.
    if (Obj_PersistData != nullptr) {
        Obj_PersistData->ObjSessionStatus.Pckg_No_Resume_Download = m_packageNumber;
        Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
        OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
    }
    EndDownload(TETHRA_DOWNLOAD_PAUSED);
    return -2;
}

void OVRA_TethraInstaller::HandleDownloadMediaDisconnected() {
    OVRA_LOG_SCOPE();
    // The message is an addition: with 1000000 bytes free "Cache Full" is appended, with 1048576
    // it is not, and TETHRA_APP_LOST is reported in both cases.
    if (OVRA_CheckFreeSpace(kImageStore) < kCacheFullBytes) {
        OVRA_AppendErrorMsg("Cache Full");
    }
    // The bar is run to its end although the download failed, so it does not stay at a partial
    // value.
    ovra_show_cuprogressbar(100);
    EndDownload(TETHRA_APP_LOST);
}

// The argument is ignored: the file sent is the one at OVRA_BASE64_CLOUD_MSG_FILE, which must have
// been written beforehand. A result of 0 means it was passed towards the phone, not that the cloud
// has received it.
int OVRA_TethraInstaller::PostStatusMsgsToCloud(const char* path) {
    (void)path;
    KXLOG_INFO("Lumop Encoded File %s to be posted to CLoud", OVRA_BASE64_CLOUD_MSG_FILE);
    if (OVRA_SendCloudFileToPhone(OVRA_BASE64_CLOUD_MSG_FILE) != 0) {
        KXLOG_ERR(
            "SWHOOK:: Error - Success - Status Message [to be delivered to cloud] is sent to "
            "Tethra- Message ID %x",
            OVRA_TETHRA_CLOUD_MSG);
        return -2;
    }
    KXLOG_INFO(
        "SWHOOK:: Success - Status Message [to be delivered to cloud] is sent to Tethra- Message "
        "ID %x",
        OVRA_TETHRA_CLOUD_MSG);
    return 0;
}
