#include "install/wifi/wifi_installer.h"

#include <string>

#include "consumer_update/cloud/cloud_url.h"
#include "consumer_update/http/download_stop.h"
#include "consumer_update/http/post_queue.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_clean.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "install/installer_result.h"
#include "install/log_scope.h"
#include "install/sequence/cloud_status.h"
#include "install/sequence/download_phase.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/install_protocol.h"
#include "install/sequence/manager_messages.h"
#include "install/update_types.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "platform/read_file.h"

namespace {

// A status message is a few hundred bytes of base64.
constexpr size_t kMaxStatusTextBytes = 64 * 1024;

const OVRA_UpdateTypeRow& CurrentRow() {
    const InstallerData* data = OVRA_Installer::GetDataObj();
    return OVRA_UpdateTypeRowOf(data != nullptr ? data->get_Update_type() : OVRA_UPDATE_NONE);
}

std::string TransSessionPath() {
    return std::string(ObjTrans_session->path,
                       strnlen(ObjTrans_session->path, sizeof(ObjTrans_session->path)));
}

// The directive in the cache is the one whose installation completed: the
// cloud offers the same manifest again (the manager found it equal to the kept
// copy and put that back).
bool IsProcessedDirective(const OVRA_UpdateTypeRow& row) {
    return row.keepsProcessedDirective && ObjInstall_session != nullptr &&
           Obj_PersistData != nullptr && ObjInstall_session->install_status_flag != 0 &&
           ObjInstall_session->update_mode == row.mode &&
           Obj_PersistData->ObjSessionStatus.Binary_Download_Failure == 0 &&
           OVRA_IsFilePresent(OVRA_DirectivePathIn(row, OVRA_CACHE_DIR).c_str()) == 0;
}

}  // namespace

OVRA_WiFiInstaller::~OVRA_WiFiInstaller() = default;

OVRA_Installer* OVRA_WiFiInstaller::Initialize(int updateType) {
    return OVRA_InitializeInstaller(this, OVRA_INSTALLER_WIFI, updateType);
}

int OVRA_WiFiInstaller::ManifestfilePath(std::string& path) {
    InstallerData* data = GetDataObj();
    if (data == nullptr) {
        return OVRA_ERROR;
    }
    const OVRA_UpdateTypeRow& row = CurrentRow();
    if (row.kind == OVRA_MEDIUM_KIND_PROVISIONING) {
        KXLOG_INFO("OVRA via WiFi prov is started ...");
    } else {
        KXLOG_INFO("OVRA via WiFi Consumer Update is started ...");
    }
    std::string manifest = OVRA_DirectivePathIn(row, OVRA_CACHE_DIR);
    const std::string processed = manifest + ".old";
    // An installation cut after it consumed its directive (before the toggles)
    // resumes from the copy kept.
    if (data->resume_flag != 0 && row.keepsProcessedDirective &&
        OVRA_IsFilePresent(manifest.c_str()) != 0 && OVRA_IsFilePresent(processed.c_str()) == 0) {
        KXLOG_INFO("SWHOOK:: The installation resumes from its consumed directive %s",
                   processed.c_str());
        manifest = processed;
    }
    if (OVRA_IsFilePresent(manifest.c_str()) != 0) {
        KXLOG_ERR(row.missingDirectiveText, manifest.c_str());
        return OVRA_ERROR;
    }
    if (OVRA_Lst* lst = data->get_lstObj_pointer()) {
        lst->Reset_Lst_Sections();
    }
    path = manifest;
    KXLOG_INFO("LST File exists in the path %s", manifest.c_str());
    // An open transaction of the consumer update names the manifest it writes.
    if (row.kind == OVRA_MEDIUM_KIND_UPDATE && ObjTrans_session != nullptr &&
        ObjTrans_session->update_mode == row.mode) {
        data->manifest_path = TransSessionPath();
    }
    return 0;
}

int OVRA_WiFiInstaller::PreDownloadMediumSpecific() {
    KXLOG_ERR("Wifi download started");
    // A pause that came when no download of this request could take it belongs
    // to no download of this request.
    lumo3::ForgetDownloadStop();
    const OVRA_UpdateTypeRow& row = CurrentRow();
    if (IsProcessedDirective(row)) {
        KXLOG_INFO("SWHOOK:: The directive %s is processed already; nothing is downloaded",
                   OVRA_DirectivePathIn(row, OVRA_CACHE_DIR).c_str());
        OVRA_ConsumeDirective(row);
        if (OVRA_SendToManager(EOVRA_Manager_LSTAlreadyProcessed) == 0) {
            KXLOG_INFO("OVRA_SendMessageToQueue success of EOVRA_Manager_LSTAlreadyProcessed msg");
        } else {
            KXLOG_ERR("OVRA_SendMessageToQueue failed of EOVRA_Manager_LSTAlreadyProcessed msg");
        }
        return -2;
    }
    if (Obj_PersistData != nullptr &&
        Obj_PersistData->ObjSessionStatus.Binary_Download_Failure == 0) {
        KXLOG_INFO("There is no Binary donwload failure");
        if (OVRA_USB_to_BRELK_ClearCache() == 0) {
            KXLOG_INFO(
                "Packages and directive files copied during USB updation are cleared from %s",
                OVRA_CACHE_DIR);
        }
    }
    // With a download cut before, the cache stays: it resumes from the files there.
    return 0;
}

int OVRA_WiFiInstaller::PreInstallMediumSpecific(bool resume) {
    KXLOG_INFO("Resume update resume Wifi Update \n");
    if (ObjInstall_session != nullptr) {
        ObjInstall_session->install_status_flag = 0;
    }
    B_Wakeup = 0;
    const int result = ovra_instlprocess_pre_installation(this, resume);
    if (result != 0) {
        // The install handler that called this sends the one 1808 of the failure.
        KXLOG_ERR("SWHOOK:: Error in pre-installation process, stop installation !!!");
    }
    return result;
}

int OVRA_WiFiInstaller::PostStatusMsgsToCloud(const char* path) {
    (void)path;  // the cloud takes the base64 form beside it
    KXLOG_INFO("Lumop Encoded File %s to be posted to CLoud", OVRA_BASE64_CLOUD_MSG_FILE);
    std::string text;
    if (!qel::ReadRegularFile(OVRA_BASE64_CLOUD_MSG_FILE, kMaxStatusTextBytes, text)) {
        text.clear();
    }
    const std::string body = "{\"data\":[\"" + text + "\"]}";
    KXLOG_INFO("Base 64 Encoded message to cloud is %s", body.c_str());
    const lumo3::PostQueue::Outcome outcome =
        lumo3::PostQueue::Instance().Post(OVRA_GetConsumerUpdateUrl(), body);
    if (outcome == lumo3::PostQueue::Outcome::kPosted) {
        KXLOG_INFO("Message %s sent to cloud successfully", body.c_str());
        return 0;
    }
    KXLOG_ERR("Message %s sending to cloud was unsuccessful", body.c_str());
    if (outcome == lumo3::PostQueue::Outcome::kQueued) {
        KXLOG_INFO("SWHOOK:: The message is posted again later; the installation goes on");
    }
    return -2;
}

int OVRA_WiFiInstaller::HandleDownloadCallbacks(const char* path) {
    OVRA_LOG_SCOPE();
    (void)path;
    return 0;
}

int OVRA_WiFiInstaller::DownloadManager() {
    OVRA_LOG_SCOPE();
    return 0;
}

int OVRA_WiFiInstaller::HandleDownloadPauseCallbacks(uint8_t status) {
    OVRA_LOG_SCOPE();
    (void)status;
    return 0;
}

void OVRA_WiFiInstaller::HandleDownloadMediaDisconnected() {
    OVRA_LOG_SCOPE();
}
