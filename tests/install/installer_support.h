// Test helpers of the installation engine: an installer that names a given manifest,
// a fresh installation record, the stick's mount point, the unit's cache folders and
// persisted session records served by a test dispatcher.
#pragma once

#include "tests/common/test_bytes.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "install/sequence/installer.h"
#include "install/sequence/installer_data.h"
#include "platform/kxlog.h"
#include "platform/mc_inbox.h"
#include "tests/platform/qel_test_support.h"

namespace install_test {

// The mount point OVRA_GetUsbMountPoint answers ("/fs/usb0/" until set).
void SetUsbMountPoint(const std::string& mountPoint);

// An installer of `updateType` whose manifest-path step answers `manifest` (or the
// failure `result`).
class TestInstaller : public OVRA_Installer {
  public:
    explicit TestInstaller(uint32_t updateType);
    int ManifestfilePath(std::string& path) override;
    OVRA_Installer* Initialize(int updateType) override;
    uint64_t GetSizeofPkgsToBeInstalled(const char* package) override;
    void HandleDownloadMediaDisconnected() override {}

    std::string manifest;
    int result = 0;
};

// The installation record as after construction, with `updateType` and its mode set.
void ResetInstallerData(uint32_t updateType);
// OVRA_UpdateMode of an update type, as the installers' Initialize sets it.
uint32_t ModeOfType(uint32_t updateType);

// Creates the cache, the install cache and the USB mount object of the unit root.
void MakeUnitFolders();
// Empties both caches (what an earlier test of the program copied or wrote there).
void EmptyCaches();

// The main dispatcher "USBUPDT_MID" with the persisted records registered and fresh.
class PersistedRecords {
  public:
    PersistedRecords();
    ~PersistedRecords();
    // Forgets the records in memory and reads them back from the persistence service,
    // as the next start of the program does.
    void Restart();
    // The dispatcher, for starting threads under it.
    qeltest::MainDispatcher& Main() { return *main_; }

  private:
    std::unique_ptr<qeltest::MainDispatcher> main_;
};

// "InstallThread" started under the records' dispatcher with its real callbacks,
// and the manager's queue that takes its answers.
class InstallThreadRun {
  public:
    explicit InstallThreadRun(PersistedRecords& records);
    ~InstallThreadRun();
    void Send(const char* source, uint32_t command, const std::vector<uint8_t>& data = {});
    // What reached the manager: the first answer within `first`, each next one
    // within `first` as long as the request goes on (after 1821 or 1827),
    // then every further one until the queue was quiet for a while.
    std::vector<qel::Message> Answers(
        std::chrono::milliseconds first = std::chrono::milliseconds(400));
    // Waits until the thread has handled everything sent to it so far; `log`
    // captures meanwhile (the thread logs that it drops a message it has no
    // handler for, and such a message is handled after those before it).
    bool Handled(const qel::LogCapture& log);

  private:
    PersistedRecords& records_;
    std::unique_ptr<qel::Inbox> manager_;
    void* thread_ = nullptr;
};

using qel_test::Words;

// Everything that reached an inbox until it was quiet for a while.
std::vector<qel::Message> Drain(qel::Inbox& inbox);

// Text of a session record's path field.
std::string SessionPath(const char* field, size_t size);

}  // namespace install_test
