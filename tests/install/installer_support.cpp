#include "tests/install/installer_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "tests/common/test_files.h"

namespace {

std::string g_mountPoint = "/fs/usb0/";

}  // namespace

// The update manager's USB watcher keeps the mount point in the program.
std::string OVRA_GetUsbMountPoint() {
    return g_mountPoint;
}

namespace install_test {

void SetUsbMountPoint(const std::string& mountPoint) {
    g_mountPoint = mountPoint;
}

TestInstaller::TestInstaller(uint32_t updateType) {
    ResetInstallerData(updateType);
}

int TestInstaller::ManifestfilePath(std::string& path) {
    if (result == 0) {
        path = manifest;
    }
    return result;
}

OVRA_Installer* TestInstaller::Initialize(int updateType) {
    ResetInstallerData(static_cast<uint32_t>(updateType));
    return this;
}

uint64_t TestInstaller::GetSizeofPkgsToBeInstalled(const char* package) {
    (void)package;
    return 0;
}

uint32_t ModeOfType(uint32_t updateType) {
    switch (updateType) {
        case OVRA_UPDATE_USB:
            return OVRA_MODE_USB;
        case OVRA_UPDATE_USB_PROVISIONING:
            return OVRA_MODE_USB_PROVISIONING;
        case OVRA_UPDATE_WIFI_CONSUMER:
            return OVRA_MODE_WIFI_CONSUMER;
        case OVRA_UPDATE_WIFI_PROVISIONING:
            return OVRA_MODE_WIFI_PROVISIONING;
        case OVRA_UPDATE_TETHRA:
            return OVRA_MODE_TETHRA;
        default:
            return OVRA_MODE_NONE;
    }
}

void ResetInstallerData(uint32_t updateType) {
    InstallerData& d = *OVRA_Installer::GetDataObj();
    d.silent_option = 0;
    for (int i = 0; i < kOvraMaxPackages; ++i) {
        d.source_path[i] = "stale source";
        d.copy_to_cache[i] = "stale copy";
        d.open_path[i] = "stale open";
        d.packagename[i] = "stale name";
    }
    d.manifest_path.clear();
    d.Transaction_flag = 0;
    d.resume_flag = 0;
    d.revoked.fill(0);
    d.get_lstObj_pointer()->Reset_Lst_Sections();
    d.set_Update_type(updateType);
    d.set_UpdateMode_type(ModeOfType(updateType));
}

void MakeUnitFolders() {
    std::filesystem::create_directories(OVRA_CACHE_DIR);
    std::filesystem::create_directories(OVRA_INSTALL_CACHE_DIR);
    std::filesystem::create_directories("/fs/usb0");
    std::filesystem::create_directories("/fs/rwdata/.Revoke");
    qel_test::WriteFile("/pps/qnx/mount/umass0", "mount::/fs/usb0\n");
}

PersistedRecords::PersistedRecords()
    : main_(std::make_unique<qeltest::MainDispatcher>("USBUPDT_MID")) {
    OVRA_CreatePersistData();
    EXPECT_EQ(OVRARegisterImmediatePersistence(main_->Handle()), 0);
    *Obj_PersistData = OVRA_PersistData();
    *ObjTrans_session = OVRA_TransSession();
    *ObjInstall_session = OVRA_InstallSession();
}

PersistedRecords::~PersistedRecords() = default;

void PersistedRecords::Restart() {
    *Obj_PersistData = OVRA_PersistData();
    *ObjTrans_session = OVRA_TransSession();
    *ObjInstall_session = OVRA_InstallSession();
    OVRA_ReadBackPersistedRecords();
}

std::string SessionPath(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace install_test
