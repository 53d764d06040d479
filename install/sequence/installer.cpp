/*
 * Supplies the fallback behaviour of the medium installers and the checks that depend on the
 * update type's table row. All installers share one record through a static pointer, so choosing a
 * type in OVRA_InitializeInstaller affects every later reader of that record. The free functions
 * at the end give other threads access to single flags.
 */
#include "install/sequence/installer.h"

#include "frame/ovra_persist.h"
#include "install/installer_result.h"
#include "platform/kxlog.h"
#include "platform/mmcfg.h"

// Taking the address needs no constructed object, so the pointer is already valid during static
// initialization.
InstallerData* OVRA_Installer::dataObj = &g_InstallerData;
std::atomic<bool> OVRA_Installer::m_bYetToActivate_flag{false};

bool OVRA_Installer::ActivationPending() {
    int imageFlag = IMG_UPDATE_NOT_PENDING;
    // The library is asked only when the flag is false, and a failed query counts as nothing
    // pending.
    return m_bYetToActivate_flag.load() ||
           (mmc_get_image_update(&imageFlag) == 0 && imageFlag == IMG_UPDATE_PENDING);
}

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

// Unlike the neighbouring defaults this one fails, so a medium that reaches this step has to
// override it.
int OVRA_Installer::PreDownloadMediumSpecific() {
    KXLOG_INFO("PreDownloadMediumSpecific of the base installer");
    return -2;
}

int OVRA_Installer::PreInstallMediumSpecific(bool resume) {
    KXLOG_INFO("PreInstallMediumSpecific of the base installer, resume %d", resume ? 1 : 0);
    return 0;
}

// Fails by default, so no medium passes the space check without its own implementation.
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

OVRA_Installer* OVRA_InitializeInstaller(OVRA_Installer* installer, OVRA_InstallerSlot slot,
                                         int updateType) {
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (data == nullptr || Obj_PersistData == nullptr) {
        KXLOG_ERR("l_InstallerDataObj or Obj_PersistData pointers is(are) null \n");
        return nullptr;
    }
    const OVRA_UpdateTypeRow& row = OVRA_UpdateTypeRowOf(static_cast<uint32_t>(updateType));
    // Nothing is written until this test passes, so a mismatched type leaves both the record and
    // the persisted type as they were.
    if (row.installer != slot) {
        KXLOG_ERR("Invalid update type to initialize this type=%d \n", updateType);
        return nullptr;
    }
    data->set_Update_type(row.type);
    data->set_UpdateMode_type(row.mode);
    Obj_PersistData->update_type = row.type;
    return installer;
}

bool isVHMToBeStarted(OVRA_Installer* installer) {
    const InstallerData* data = OVRA_Installer::GetDataObj();
    if (installer == nullptr || data == nullptr) {
        return false;
    }
    // The manifest question is put to the installer only for types whose row starts VHM mode.
    return OVRA_UpdateTypeRowOf(data->get_Update_type()).startsVhm &&
           !installer->HasOnlyOneUtility();
}

bool OVRA_Installer_InVHMMode() {
    return InstallerData::s_inVHMInstaller.load();
}

void OVRA_Installer_SetInVHMMode() {
    // Only ever stores true; there is no counterpart here that clears the flag.
    InstallerData::s_inVHMInstaller.store(true);
}

bool OVRA_Installer_IsSilent() {
    const InstallerData* data = OVRA_Installer::GetDataObj();
    return data != nullptr && data->silent_option != 0;
}
