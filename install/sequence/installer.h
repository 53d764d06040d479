// The installer base class, and the process-wide installer flags that the
// manager thread reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "install/sequence/installer_data.h"
#include "install/update_types.h"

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
    // An earlier installation waits for activation: by the flag above, or, after a
    // restart that lost it, by the partition library's image flag.
    static bool ActivationPending();
};

// The Initialize of every installer: when `installer` is the installer of
// `updateType` (its row names `slot`), makes it the type of the installation with
// its row's update mode, in the record and persisted, and returns the installer;
// null otherwise.
OVRA_Installer* OVRA_InitializeInstaller(OVRA_Installer* installer, OVRA_InstallerSlot slot,
                                         int updateType);

// True for the update types that start VHM mode (their row's startsVhm) unless the
// manifest holds one utility package only: the callers then ask the manager to
// start it.
bool isVHMToBeStarted(OVRA_Installer* installer);

// For the manager thread: the VHM flag and the running installation's silent option.
bool OVRA_Installer_InVHMMode();
void OVRA_Installer_SetInVHMMode();
bool OVRA_Installer_IsSilent();
