#include "install/sequence/installer_data.h"

#include "platform/kxlog.h"

namespace {

// Zone of the record's field changes.
constexpr uint32_t kZoneFieldChange = 53;

bool IsPackageIndex(int index) {
    return index >= 0 && index < kOvraMaxPackages;
}

// The one installation record, made before the program's entry and kept until it ends.
InstallerData g_InstallerData;

}  // namespace

std::atomic<bool> InstallerData::s_inVHMInstaller{false};
InstallerData* OVRA_Installer::dataObj = &g_InstallerData;
std::atomic<bool> OVRA_Installer::m_bYetToActivate_flag{false};

InstallerData::InstallerData()
    : ObjLst(std::make_unique<OVRA_Lst>()), timing(std::make_unique<InstallTiming>()) {}

InstallerData::~InstallerData() = default;

void InstallerData::set_Update_type(const uint32_t& type) {
    Update_type = type;
    KXLOG(kZoneFieldChange, "\tUpdate_type is set to %d", Update_type);
}

void InstallerData::set_UpdateMode_type(const uint32_t& mode) {
    UpdateMode_type = mode;
    KXLOG(kZoneFieldChange, "\tUpdateMode_type is set to %d", UpdateMode_type);
}

void InstallerData::set_transaction_flag(uint8_t flag) {
    Transaction_flag = flag;
    KXLOG(kZoneFieldChange, "Transaction_flag flag is set to %d", Transaction_flag);
}

void InstallerData::set_lstObj_pointer() {
    ObjLst = std::make_unique<OVRA_Lst>();
    KXLOG(kZoneFieldChange, "\tObjLst pointer is set to %p", static_cast<void*>(ObjLst.get()));
}

void InstallerData::set_Pkg_dir(const char* dir) {
    Pkg_dir = dir != nullptr ? dir : "";
    KXLOG(kZoneFieldChange, "\tPkg_dir is set to %s", Pkg_dir.c_str());
}

void InstallerData::set_packagename(int index, const char* name) {
    if (IsPackageIndex(index) && name != nullptr) {
        packagename[index] = name;
    }
}

void InstallerData::set_copy_path(int index, const char* path) {
    if (IsPackageIndex(index) && path != nullptr) {
        copy_to_cache[index] = path;
    }
}

std::string InstallerData::get_copy_path(int index) const {
    return IsPackageIndex(index) ? copy_to_cache[index] : std::string();
}

std::string InstallerData::get_packagename(int index) const {
    return IsPackageIndex(index) ? packagename[index] : std::string();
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

int OVRA_Installer::PreDownloadMediumSpecific() {
    KXLOG_INFO("PreDownloadMediumSpecific of the base installer");
    return -2;
}

int OVRA_Installer::PreInstallMediumSpecific(bool resume) {
    KXLOG_INFO("PreInstallMediumSpecific of the base installer, resume %d", resume ? 1 : 0);
    return 0;
}

int OVRA_Installer::validate_available_space() {
    return 35;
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
