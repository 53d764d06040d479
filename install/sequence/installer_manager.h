// The object of "InstallThread", the InstallerManager, which picks the installer
// of each request's update type and runs the installation sequence from the
// thread's message handlers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "install/sequence/install_protocol.h"
#include "install/update_types.h"
#include "platform/qel_types.h"

class InstallerData;
class OVRA_Installer;
class OVRA_TethraInstaller;

class InstallerManager {
  public:
    InstallerManager();
    ~InstallerManager();
    InstallerManager(const InstallerManager&) = delete;
    InstallerManager& operator=(const InstallerManager&) = delete;

    // Makes `type` the current update type and returns its installer after
    // running the installer's Initialize; null when there is none.
    OVRA_Installer* GetInstallerObject(int type);
    // True when `type` is an update type whose installer is not part of the program yet.
    bool IsInstallerUnavailable(int type) const;
    int GetCurrentUpdateType() const { return m_currentUpdateType; }

    // Handlers of the thread's tables; the framework status.
    eQelStatus OnDownload(void* handle);
    eQelStatus OnInstall(void* handle);
    eQelStatus OnSetResourceReleaseResponse(void* handle);
    eQelStatus OnTransactionBRELK(void* handle);
    eQelStatus OnNewBrelkManifest(void* handle);
    eQelStatus OnResetPostDil(void* handle);
    eQelStatus ManageDownload(void* handle);
    eQelStatus ManageDownloadCallbacks(void* handle);
    eQelStatus ManageDownloadPauseCallbacks(void* handle);
    eQelStatus ManageDownloadFailureBczMediumDisconnect(void* handle);

    // Clears the parse flags and the other medium's cache when the medium
    // changes, then removes the other update types' directives; 0.
    int Reset_PreswitchingInfo(int newType);
    // Deletes the cache's directive files (and their ".trans" and ".old" forms)
    // of every update type but `type`.
    void RemoveDirectiveFilesExcept(int type);

  private:
    // Refuses a request of an update type whose installer is not available (35);
    // nothing for any other type.
    void RefuseUnavailable(int type, uint32_t command, uint32_t phase, uint32_t thirdWord);
    // The installer of the stored type, made ready to resume an installation of an
    // earlier ignition cycle; null, with the failure reported, when it can't.
    OVRA_Installer* ResumeInstallation(InstallerData* data);
    // Version validation and the packages, answered to the manager (1807 or 1808),
    // then the post-installation.
    void InstallAndReport(OVRA_Installer* installer);
    // The phone-link installer while its download runs; null (logged with
    // `what`) for a message that belongs to no running phone-link download.
    OVRA_TethraInstaller* RunningPhoneDownload(const char* what);
    void MovePackagesToInstallCache(bool resume);

    // By OVRA_InstallerSlot; null while that installer is not part of the program.
    std::array<std::unique_ptr<OVRA_Installer>, kOvraInstallerSlots> m_installers;
    int m_currentUpdateType;
};
