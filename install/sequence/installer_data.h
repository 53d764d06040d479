// The record of the running installation that every installer shares through
// OVRA_Installer::dataObj.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "frame/ovra_records.h"
#include "install/manifest/lst_model.h"
#include "install/sequence/installer_timing.h"

class OVRA_InfData;

class InstallerData {
  public:
    InstallerData();
    ~InstallerData();
    InstallerData(const InstallerData&) = delete;
    InstallerData& operator=(const InstallerData&) = delete;

    void set_Update_type(const uint32_t& type);
    void set_UpdateMode_type(const uint32_t& mode);
    void set_transaction_flag(uint8_t flag);
    // Replaces the manifest object with a fresh one.
    void set_lstObj_pointer();
    void set_Pkg_dir(const char* dir);
    // Both ignore an index outside the package tables or a null text.
    void set_packagename(int index, const char* name);
    void set_copy_path(int index, const char* path);
    void set_silent_option(uint8_t value) { silent_option = value; }

    uint32_t get_Update_type() const { return Update_type; }
    uint32_t get_UpdateMode_type() const { return UpdateMode_type; }
    uint8_t get_transaction_flag() const { return Transaction_flag; }
    OVRA_Lst* get_lstObj_pointer() const { return ObjLst.get(); }
    std::string get_Pkg_dir() const { return Pkg_dir; }
    // Empty for an index outside the package tables.
    std::string get_copy_path(int index) const;
    std::string get_packagename(int index) const;

    using PackageTexts = std::array<std::string, kOvraMaxPackages>;
    using PackageFlags = std::array<uint8_t, kOvraMaxPackages>;

    uint8_t silent_option = 0;
    uint32_t package_index = 0;
    uint32_t version_index = 0;
    PackageTexts source_path;  // USB updates: where the package is read from
    PackageTexts copy_to_cache;
    PackageTexts open_path;
    PackageTexts packagename;
    int32_t separator_position = 0;
    std::string manifest_path;  // directive of a transaction
    uint8_t provisioning_flag = 0;
    uint8_t provisioning_state = 0;
    uint8_t Transaction_flag = 0;
    uint8_t resume_flag = 0;
    std::string Pkg_dir;
    std::unique_ptr<OVRA_Lst> ObjLst;
    std::unique_ptr<InstallTiming> timing;
    uint32_t Update_type = 0;
    uint32_t UpdateMode_type = 0;
    std::array<OVRA_InfData*, kOvraMaxPackages> version_info{};  // owned by the sequence
    PackageFlags revoked{};
    PackageFlags version_read{};
    PackageFlags utility{};
    uint8_t utility_done = 0;
    uint8_t map_package = 0;

    // The system has entered VHM mode (written by the manager thread).
    static std::atomic<bool> s_inVHMInstaller;
};

// The one installation record, made before the program's entry and kept until it ends.
extern InstallerData g_InstallerData;
