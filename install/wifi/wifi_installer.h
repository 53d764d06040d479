// The installer of the two update types whose packages are downloaded over
// HTTP: the cloud's consumer update ("CU_BOM.lst") and the Wi-Fi provisioning
// ("Prov_BOM.lst"). Each package's Open value is its URL. It asks the server
// for the sizes, checks them against the free space, downloads package by
// package into the cache (a partial file resumes) and posts the installation's
// status messages to the cloud.
#pragma once

#include <cstdint>
#include <string>

#include "install/sequence/installer.h"

// To the HMI during a provisioning: the package being downloaded {0, number
// from 1, count}, and a failed download (no body).
inline constexpr uint32_t OVRA_MSG_WIFI_PROV_PROGRESS = 0xF5;
inline constexpr uint32_t OVRA_MSG_WIFI_PROV_DOWNLOAD_FAIL = 0xF4;

class OVRA_WiFiInstaller : public OVRA_Installer {
  public:
    OVRA_WiFiInstaller() = default;
    ~OVRA_WiFiInstaller() override;

    // The manifest, the start of a download request, the resume and the status
    // posts (wifi_installer.cpp).
    // The installer of the update types whose rows name the Wi-Fi slot; null otherwise.
    OVRA_Installer* Initialize(int updateType) override;
    // 0 with the cache path of the manifest; 35 when it is missing.
    int ManifestfilePath(std::string& path) override;
    // 0, or -2 when the directive was processed already (1810 sent).
    int PreDownloadMediumSpecific() override;
    int PreInstallMediumSpecific(bool resume) override;
    // Posts the base64 status message of the cache to the cloud: 0 taken, -2 not
    // (yet: a failed post is tried again without holding up the installation).
    int PostStatusMsgsToCloud(const char* path) override;
    int HandleDownloadCallbacks(const char* path) override;
    int DownloadManager() override;
    int HandleDownloadPauseCallbacks(uint8_t status) override;
    void HandleDownloadMediaDisconnected() override;

    // The space check and the downloads (wifi_download.cpp).
    // 0, 14 (no room, or a size the server does not tell) or 22.
    int validate_available_space() override;
    // The size the server announces for the URL; 0 when it tells none.
    uint64_t GetSizeofPkgsToBeInstalled(const char* url) override;
    int DownloadPackages() override;
    // 0, 16 (a download failed), 22, 30 (stopped by a pause) or 35.
    int DownloadToCacheWiFi();

    // The body of the provisioning progress (0xF5).
    uint8_t m_provProgress[3] = {0, 0, 0};

  private:
    // The size announced for `url` into `size`; false when the server names none.
    bool AnnouncedSize(const char* url, uint64_t& size);
    // Tells the HMI (unless silent) and the cloud that package i starts downloading.
    void AnnounceDownload(int i, int count, bool silent);
    // A failed download: reports, records and the result (16, or 30 after a stop).
    int DownloadFailed(int i, bool silent);
};
