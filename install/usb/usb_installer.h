// The installer of the two update types that come from a USB stick: the USB
// update ("install.lst" or "autoinstall.lst") and the USB provisioning (the
// VIN's manifest). It decides which manifest is used and whether the stick's
// directive is new, already installed or to be resumed, checks the space the
// packages need and copies them into the install cache.
#pragma once

#include <cstdint>
#include <string>

#include "install/sequence/installer.h"

class OVRA_InfData;

class OVRA_UsbInstaller : public OVRA_Installer {
  public:
    OVRA_UsbInstaller() = default;
    ~OVRA_UsbInstaller() override;

    // The manifest, the directive and the resume (usb_installer.cpp).
    int PreDownloadMediumSpecific() override;
    int PreInstallMediumSpecific(bool resume) override;
    // 0 with the cache path of the manifest to parse; 35 no manifest; 14 it
    // could not be copied into the cache.
    int ManifestfilePath(std::string& path) override;
    // The installer of the update types whose rows name the USB slot; null otherwise.
    OVRA_Installer* Initialize(int updateType) override;
    int set_resume_copy_path() override;
    uint64_t GetSizeofPkgsToBeInstalled(const char* package) override;
    int HandleDownloadCallbacks(const char* path) override;
    int DownloadManager() override;
    int HandleDownloadPauseCallbacks(uint8_t status) override;
    void HandleDownloadMediaDisconnected() override;
    bool HasOnlyOneUtility() override;
    // 0 with the cached manifest of an installation to resume; 35 otherwise.
    int ResumeManifestfile(std::string& path);

    // The space check and the copy into the install cache (usb_copy_to_cache.cpp).
    int validate_available_space() override;
    int DownloadPackages() override;
    // Copies the packages from the stick's package folder into the install
    // cache: 0, 6, 20, 22 or 35.
    int CopyToCache();
    // Adds the uncompressed size of a map or navigation-voice package (which
    // installs from the stick) to `size`.
    void find_uncompressed_pkg_size(const OVRA_InfData& record, uint64_t& size, uint32_t index);

  private:
    // Remembers whether the one package of a one-package section, verified in
    // this run, is a utility.
    void NoteVerifiedPackage(const OVRA_InfData& record, int count);

    bool m_onlyOneUtility = false;
};

// 0: go on with the download; LST_DIRECTIVE_ALREADY_PROCESSED: the directive on
// the stick was processed already.
int ovra_instlprocess_compare_directve_reset_perstdata(OVRA_Installer* installer);
