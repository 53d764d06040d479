// The installer of the phone-link update (type 3): the packages of the cloud's
// "CU_BOM.lst" come through the phone, which writes them into the cache chunk
// by chunk. The installer asks for one package at a time, follows the chunks
// the main thread reports, and ends the download when the last package is in,
// the download is paused or the phone goes away. Validation and installation
// are the common sequence's.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "install/sequence/installer.h"

class OVRA_TethraInstaller : public OVRA_Installer {
  public:
    OVRA_TethraInstaller() = default;
    ~OVRA_TethraInstaller() override;

    // The manifest and the steps before and around the download (tethra_installer.cpp).
    int PostStatusMsgsToCloud(const char* path) override;
    int PreDownloadMediumSpecific() override;
    int PreInstallMediumSpecific(bool resume) override;
    int ManifestfilePath(std::string& path) override;
    OVRA_Installer* Initialize(int updateType) override;
    int validate_available_space() override;
    uint64_t GetSizeofPkgsToBeInstalled(const char* package) override;
    int HandleDownloadPauseCallbacks(uint8_t status) override;
    void HandleDownloadMediaDisconnected() override;

    // The download (tethra_download.cpp): 31 once it runs in the background.
    int DownloadPackages() override;
    // 1829: the next package the phone is to bring.
    int DownloadManager() override;
    // 1828: a chunk of `path` was written.
    int HandleDownloadCallbacks(const char* path) override;

    // True from the download's start to its end (all packages in, paused, phone gone):
    // the phone's messages of the install thread belong to it only then.
    bool IsDownloading() const { return m_downloading; }
    uint32_t PackageNumber() const { return m_packageNumber; }

  private:
    friend int DownloadToCacheTethra(OVRA_TethraInstaller* installer);
    // Ends the download: 1805 {result, 1, 0}.
    void EndDownload(int result);

    uint32_t m_packageNumber = 0;  // the package of the section in transfer
    bool m_downloading = false;
};

// Starts the download: the write patrol stops, 1829 goes to the install thread.
// 31, or 35 when 1829 could not be sent.
int DownloadToCacheTethra(OVRA_TethraInstaller* installer);

// What asking the phone for a package came to.
enum class OVRA_TethraRequest {
    kSent,      // 143 went out (or failed to, which is only logged)
    kComplete,  // the cache holds the whole package already
};
// Asks the phone for the package `source` to be written to `cachePath`, from
// the bytes the cache holds.
OVRA_TethraRequest SendReqstForDownLoad(OVRA_TethraInstaller* installer, const std::string& source,
                                        const std::string& cachePath);

// Set when a pause ended a download because the phone did not answer in time.
extern std::atomic<bool> g_PauseTimeoutReached;
