// The installer base class and the record of the running installation that every
// installer shares through OVRA_Installer::dataObj.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "frame/ovra_records.h"
#include "install/manifest/lst_model.h"
#include "platform/kx_file_copier.h"

class OVRA_InfData;

// Timing of one installation, owned by InstallerData.
struct InstallTiming {
    struct timespec start {};
    struct timespec stop {};
    std::array<double, kOvraMaxPackages> install_time{};
    std::array<double, kOvraMaxPackages> version_file_time{};
    double copy_time = 0.0;
    int32_t copied_count = 0;
    std::array<int32_t, kOvraMaxPackages> installed{};  // 1: installed in this run
    double total_time = 0.0;
};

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

// Base of the installers of each medium. The installer manager calls them only
// through these operations.
class OVRA_Installer {
  public:
    OVRA_Installer() = default;
    virtual ~OVRA_Installer();
    OVRA_Installer(const OVRA_Installer&) = delete;
    OVRA_Installer& operator=(const OVRA_Installer&) = delete;

    // Results: 0 success, -2 failure, or an installer result code.
    virtual int PostStatusMsgsToCloud(const char* path);
    virtual int DownloadPackages();
    virtual int PreDownloadMediumSpecific();
    virtual int PreInstallMediumSpecific(bool resume);
    virtual int ManifestfilePath(std::string& path) = 0;
    virtual OVRA_Installer* Initialize(int updateType) = 0;
    virtual int validate_available_space();
    virtual int set_resume_copy_path();
    virtual uint64_t GetSizeofPkgsToBeInstalled(const char* package) = 0;
    virtual int HandleDownloadCallbacks(const char* path);
    virtual int DownloadManager();
    virtual int HandleDownloadPauseCallbacks(uint8_t status);
    virtual void HandleDownloadMediaDisconnected() = 0;
    virtual bool HasOnlyOneUtility();

    static InstallerData* GetDataObj() { return dataObj; }

    uint8_t m_bApps_installed = 0;
    uint8_t m_bImages_installed = 0;
    uint8_t m_bAll_installed = 0;
    uint8_t m_bResourceRelease_answered = 0;

    static InstallerData* dataObj;
    // A partition or image was toggled and waits for activation by a reboot
    // (read by the manager thread).
    static std::atomic<bool> m_bYetToActivate_flag;
};

// True for the USB and Wi-Fi update types unless the manifest holds one utility
// package only: the callers then ask the manager to start VHM mode.
bool isVHMToBeStarted(OVRA_Installer* installer);

// Monotonic clock into the record's start or stop time; 0, or -2 (the time kept).
int StartTimer(InstallTiming* timing);
int StopTimer(InstallTiming* timing);
// Seconds from start to stop.
double OVRA_Time_diff(const InstallTiming* timing);
// Marks the end of the per-package installation in the log (entry and exit); 0.
int OVRA_PrintInstallDetailsQPN();

// The package copier of the installation, shared with the manager so that an
// emergency call can stop a running copy.
extern KXFileCopier g_Copy_Cache_KXFileCopier;
// Copies a package with the shared copier; 0, or -2 (also for a stopped copy).
int OVRA_CopyLargeFile(const char* source, const char* destination);

// For the manager thread: the VHM flag and the running installation's silent option.
bool OVRA_Installer_InVHMMode();
void OVRA_Installer_SetInVHMMode();
bool OVRA_Installer_IsSilent();
