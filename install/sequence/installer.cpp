#include "install/sequence/installer.h"

#include "install/installer_result.h"
#include "platform/kxlog.h"

InstallerData* OVRA_Installer::dataObj = &g_InstallerData;
std::atomic<bool> OVRA_Installer::m_bYetToActivate_flag{false};

OVRA_Installer::~OVRA_Installer() {
    KXLOG_INFO("OVRA_Installer destroyed");
}

int OVRA_Installer::PostStatusMsgsToCloud(const char* path) {
    (void)path;
    return 0;
}

int OVRA_Installer::DownloadPackages() {
    KXLOG_INFO("DownloadPackages of the base installer");
    return 0;
}

int OVRA_Installer::PreDownloadMediumSpecific() {
    KXLOG_INFO("PreDownloadMediumSpecific of the base installer");
    return -2;
}

int OVRA_Installer::PreInstallMediumSpecific(bool resume) {
    KXLOG_INFO("PreInstallMediumSpecific of the base installer, resume %d", resume ? 1 : 0);
    return 0;
}

int OVRA_Installer::validate_available_space() {
    return OVRA_ERROR;
}

int OVRA_Installer::set_resume_copy_path() {
    return 0;
}

int OVRA_Installer::HandleDownloadCallbacks(const char* path) {
    (void)path;
    return 0;
}

int OVRA_Installer::DownloadManager() {
    return 0;
}

int OVRA_Installer::HandleDownloadPauseCallbacks(uint8_t status) {
    (void)status;
    return 0;
}

bool OVRA_Installer::HasOnlyOneUtility() {
    return false;
}

bool isVHMToBeStarted(OVRA_Installer* installer) {
    const InstallerData* data = OVRA_Installer::GetDataObj();
    if (installer == nullptr || data == nullptr) {
        return false;
    }
    switch (data->get_Update_type()) {
        case OVRA_UPDATE_USB:
        case OVRA_UPDATE_USB_PROVISIONING:
        case OVRA_UPDATE_WIFI_CONSUMER:
        case OVRA_UPDATE_WIFI_PROVISIONING:
            return !installer->HasOnlyOneUtility();
        default:
            return false;
    }
}

bool OVRA_Installer_InVHMMode() {
    return InstallerData::s_inVHMInstaller.load();
}

void OVRA_Installer_SetInVHMMode() {
    InstallerData::s_inVHMInstaller.store(true);
}

bool OVRA_Installer_IsSilent() {
    const InstallerData* data = OVRA_Installer::GetDataObj();
    return data != nullptr && data->silent_option != 0;
}
