// Pieces of the end-to-end tests of USB updates: quarv under the simulator with
// its real install thread, sticks made by the package factory, and what a test
// reads of the unit afterwards (its log, its files, its partitions).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/scenario.h"

namespace e2e {

// A VIN the unit accepts (17 characters, no I, O or Q); the CAN shadow announces it.
inline constexpr const char* kUnitVin = "1HGCM82633A004352";
// A whole update of small packages, reboot included, on a slow (sanitizer) build.
inline constexpr std::chrono::milliseconds kUpdateWait{90000};

// quarv with information, warning, error and state-entry lines in its log and
// its waits shortened.
quarv_sim::ScenarioOptions UsbUpdateOptions();

// Starts the unit with the CAN shadow announcing kUnitVin and waits until the
// manager is idle. False with a reason in *why.
bool StartIdleUnit(quarv_sim::Scenario& sim, std::string* why);

// Sticks laid out by the package factory, signed by a throw-away PKI whose CA
// bundles it installs at the unit's paths (so the unit trusts them).
class StickFactory {
  public:
    // A few seconds: makes the PKI; the PKI, the descriptions and the sticks of
    // its own go to `dir`.
    explicit StickFactory(std::string dir = "/tmp/factory");
    // Lays out the stick described by the JSON text in `folder` (default: a
    // folder of its own; the mount point lays it out in place). Revoke files
    // go to the unit. The folder, empty on failure.
    std::string Make(const std::string& name, const std::string& specJson,
                     std::string folder = std::string());
    // The folder of its own that Make gives the stick `name` (of the default factory).
    static std::string StickFolder(const std::string& name);
    std::string FolderOf(const std::string& name) const { return dir_ + "/sticks/" + name; }
    // Every kind of bad package the factory makes.
    static std::vector<std::string> BadKinds();

  private:
    std::string dir_;
};

// The Version.inf that the signed version file of a package archive wraps,
// verified as the unit does (empty when it does not verify).
std::string SignedVersionInf(const std::string& archive);
// The bytes of a member of a package archive.
std::string ArchiveMember(const std::string& archive, const std::string& member);
// The first `size` bytes of a file or device.
std::string FileHead(const std::string& path, size_t size);

// The unit's log from `from` on: the position after the first `text`, or npos
// once `timeout` has passed.
size_t WaitForLog(quarv_sim::Scenario& sim, const std::string& text, size_t from = 0,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
// The same for the first of several texts.
size_t WaitForAnyLog(quarv_sim::Scenario& sim, const std::vector<std::string>& texts,
                     size_t from = 0,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
// Pulls the inserted stick and waits until the unit forgets it (a stick it used)
// or ignores it (one it never saw, inserted before a reboot). False on failure.
bool PullStick(quarv_sim::Scenario& sim);
// True when the log holds the texts in this order (each after the one before).
bool LogInOrder(const std::string& log, const std::vector<std::string>& texts);

// What the manager read from the install thread's error record (1805 or 1808).
struct ErrorRecord {
    uint32_t command = 0;  // 1805 or 1808, as the install thread logged it
    uint32_t result = 0;
    uint32_t phase = 0;
    size_t end = 0;  // log position after the manager's line
};
// The next error record after `from`, as the install thread logged its sending
// and the manager logged its reading; none within `timeout`.
std::optional<ErrorRecord> WaitForErrorRecord(
    quarv_sim::Scenario& sim, size_t from,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// Every file, folder and link under `roots` except below the `skip` prefixes:
// path -> kind, mode, size and a digest of the content (or the link's target).
using FileTree = std::map<std::string, std::string>;
FileTree SnapshotFiles(const std::vector<std::string>& roots,
                       const std::vector<std::string>& skip = {});
// The entries that differ, one a line ("" when none).
std::string TreeDifference(const FileTree& before, const FileTree& after);
// Regular files anywhere below `dir` (none when it is missing).
std::vector<std::string> FilesBelow(const std::string& dir);

}  // namespace e2e
