/*
 * Implements the shared installation record: logged setters for the scalar fields, and
 * index-checked access to the per-package texts. The fields are public as well, so code that uses
 * the tables directly must do its own range check.
 */
#include "install/sequence/installer_data.h"

#include "platform/kxlog.h"

namespace {

// Zone of the record's field changes.
constexpr uint32_t kZoneFieldChange = 53;

bool IsPackageIndex(int index) {
    return index >= 0 && index < kOvraMaxPackages;
}

}  // namespace

InstallerData g_InstallerData;
std::atomic<bool> InstallerData::s_inVHMInstaller{false};

// Both objects exist from construction on, so the manifest pointer is usable before any manifest
// has been parsed.
InstallerData::InstallerData()
    : ObjLst(std::make_unique<OVRA_Lst>()), timing(std::make_unique<InstallTiming>()) {}

// Frees the manifest and the timing, but not the version_info entries, which are plain pointers.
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
    // The new manifest is built before the old one is destroyed. Pointers obtained earlier from
    // get_lstObj_pointer dangle afterwards and must be fetched again.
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
    // Returns a copy, so later changes to the table do not reach the caller. An empty text can
    // also mean a valid entry that was never filled.
    return IsPackageIndex(index) ? copy_to_cache[index] : std::string();
}

std::string InstallerData::get_packagename(int index) const {
    return IsPackageIndex(index) ? packagename[index] : std::string();
}
