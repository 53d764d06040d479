// Pieces of the end-to-end tests of phone-link updates: a release of signed
// packages that the fake cloud serves and offers in its manifest, the unit
// awake with the threads of a consumer update listening, and the phone of the
// simulator registered with the cloud's address.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/usb_update_support.h"
#include "tools/cloud/cloud_reply.h"
#include "tools/cloud/fake_cloud.h"
#include "tools/sim/peers/tethra_service.h"
#include "tools/sim/scenario.h"

namespace phone_e2e {

// Where the phone posts the unit's files.
inline constexpr const char* kCloudPath = "/lumo/consumerupdate";
inline constexpr const char* kCache = "/fs/images/ovra_cache/";
inline constexpr const char* kManifestFile = "/fs/images/ovra_cache/CU_BOM.lst";
inline constexpr const char* kLogBody = "/fs/images/ovra_cache/Encoded_Interrogator_Log.xml";
inline constexpr const char* kStatusFile = "/fs/images/ovra_cache/Ovra_base64_cloud_msg.txt";
inline constexpr const char* kOdlInForce = "/fs/images/ovra_cache/Decoded_ODL.xml";
inline constexpr uint32_t kAppId = 7;
inline constexpr uint32_t kUserCheck = 34048;

// One package of a release.
struct Package {
    const char* name;
    const char* qpnPrefix;
    const char* type;
    const char* image;  // the image it brings, none for the application
    uint32_t bytes;     // the image's size (the application: a few files)
};

// The application, an image and a map: three packages of distinct sizes.
const std::vector<Package>& ThreePackages();

// A release the cloud offers: its packages built and signed by the package
// factory, served by the fake cloud under "/pkg/<name>.tar.gz", and the
// manifest ("CU_BOM.lst") that names them by those addresses.
class CloudRelease {
  public:
    CloudRelease(std::string tag, std::vector<Package> packages);
    // Builds the packages for `cloud`; false with a reason.
    bool Make(e2e::StickFactory& factory, const quarv_cloud::FakeCloud& cloud, std::string* why);
    // The cloud answers the first post of the vehicle log with the manifest and
    // every later one with the ODL in force only; the packages are served.
    void Script(quarv_cloud::FakeCloud& cloud) const;

    const std::string& Manifest() const { return manifest_; }
    const std::vector<Package>& Packages() const { return packages_; }
    std::string Qpn(const Package& p) const { return p.qpnPrefix + tag_; }
    std::string Archive(const Package& p) const;
    std::string Url(const Package& p) const { return base_ + "/pkg/" + p.name + ".tar.gz"; }
    uint64_t ArchiveBytes(const Package& p) const;
    // The packages served, for FakeCloud::Script.
    quarv_cloud::HeaderList Files() const;

  private:
    std::string tag_;
    std::vector<Package> packages_;
    std::string folder_;
    std::string base_;
    std::string manifest_;
};

// The ODL the unit interrogates with (its own node only).
std::string OdlInForce();

// Writes what a unit needs to build its vehicle log: the provisioning store,
// the module certificate, the ODL in force. False with a reason.
bool PrepareVehicleLog(std::string* why);

// quarv's options for these tests: information, warnings, errors and states
// in its log, its waits shortened; `extra` settings added.
quarv_sim::ScenarioOptions Options(const std::vector<std::string>& extra = {});

// Starts the unit, waits until it is awake, its manager idle and the threads
// a check needs listening (the DIL thread, the phone-link thread); its own
// node answers the interrogation. False with a reason.
bool StartUnit(quarv_sim::Scenario& sim, std::string* why);

// The phone told where the cloud is, registered; waits until the manager
// heard of the medium (from the log position `from`).
bool ConnectPhone(quarv_sim::Scenario& sim, const quarv_sim::TethraServicePeer::Settings& s,
                  size_t from, std::string* why);

// The user asks for an update check on the HMI.
bool AskForUpdate(quarv_sim::Scenario& sim);

// The unit's configuration with the phone's pause answer awaited this many
// seconds (the unit's time scale shortens them).
void SetPauseTimeout(int seconds);

// The unit runs the release from partition B: the application written there,
// the images in the store, the version records of exactly the release, and
// nothing of the update left in the caches.
void ExpectNewSoftware(const CloudRelease& release);

// The chunks the phone reported so far (186).
size_t ChunksReported(quarv_sim::Scenario& sim);
// Waits until the phone has reported `n` chunks.
bool WaitForChunks(quarv_sim::Scenario& sim, size_t n,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The phone's settings for `cloud` with chunks of `chunk` bytes.
quarv_sim::TethraServicePeer::Settings PhoneSettings(const quarv_cloud::FakeCloud& cloud,
                                                     uint32_t chunk);

}  // namespace phone_e2e
