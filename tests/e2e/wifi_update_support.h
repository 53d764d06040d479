// Pieces of the end-to-end tests of cloud updates over Wi-Fi: quarv under the
// simulator with the fake cloud on the root's loopback, releases whose packages
// the package factory signs and the cloud serves, the unit joined to a network
// and asked for an update, and the status messages the cloud received, decoded
// without the unit's codec.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/usb_update_support.h"
#include "tests/vehicle_log/vehicle_log_support.h"
#include "tools/cloud/fake_cloud.h"
#include "tools/sim/scenario.h"

namespace wifi_e2e {

// Where the unit posts its log and its status messages.
inline constexpr const char* kCloudPath = "/lumo/consumerupdate";
inline constexpr const char* kManifest = "/fs/images/ovra_cache/CU_BOM.lst";

// quarv with the log lines of the update (milestones of the transfers too) and
// its waits shortened.
quarv_sim::ScenarioOptions WifiUpdateOptions();

struct CloudPackage {
    std::string name;
    std::string qpn;
    std::string type;
    std::string image;  // the image it brings; empty for the application
};

// One release of the unit's software as the cloud offers it.
class CloudRelease {
  public:
    // The application and one image package, or `packages` as given; `tag`
    // tells releases apart (part numbers, versions, contents).
    explicit CloudRelease(std::string tag, std::vector<CloudPackage> packages = {});
    // Lays the packages out with the factory; false on failure.
    bool Make(e2e::StickFactory& factory, size_t imageBytes = 4096);
    const std::vector<CloudPackage>& Packages() const { return packages_; }
    std::string Archive(size_t i) const;
    // The path the cloud serves package i at.
    std::string ServedPath(size_t i) const;
    // The package files for the cloud's script.
    quarv_cloud::HeaderList Files() const;
    // The bill of materials naming each package by its URL at `cloud`.
    std::string Manifest(const quarv_cloud::FakeCloud& cloud) const;
    const std::string& Tag() const { return tag_; }

  private:
    std::string tag_;
    std::vector<CloudPackage> packages_;
};

// The unit root made ready for a cloud check: provisioning keys and ESN, the
// module certificate, the ODL in force, the cloud's address.
class CloudUnit {
  public:
    // `cloudParent`: where the fake cloud keeps its state (default /tmp).
    explicit CloudUnit(const std::string& cloudParent = std::string());
    bool Ok(std::string* why) const;
    quarv_cloud::FakeCloud& Cloud() { return *cloud_; }

  private:
    vlog_test::ModuleCertificate cert_;
    std::unique_ptr<quarv_cloud::FakeCloud> cloud_;
    bool ok_ = false;
};

// Starts the unit (VIN announced), waits until the manager is idle and the
// threads that take a check listen. False with a reason.
bool StartCloudUnit(quarv_sim::Scenario& sim, std::string* why);
// After a start (or reboot) of the unit, the same waits without starting it.
bool WaitCloudUnitReady(quarv_sim::Scenario& sim, size_t logFrom, std::string* why);
// The Wi-Fi service reports a network joined; the unit's 1801 is in its log.
bool ConnectWifi(quarv_sim::Scenario& sim, const std::string& ssid = "HomeNet");
bool DisconnectWifi(quarv_sim::Scenario& sim);
// The user asks for an update on the HMI.
bool AskForUpdate(quarv_sim::Scenario& sim);

// A status message the cloud received: its ids and its JSON text's fields
// (value -1 when it has none).
struct StatusPost {
    int type = -1;
    int id = -1;
    int value = -1;
    uint32_t moduleId = 0;
    bool operator==(const StatusPost& o) const {
        return type == o.type && id == o.id && value == o.value;
    }
};
// The posts to kCloudPath from request `from` on, decoded: status messages in
// `status`, the count of log posts in `logPosts`. False (with why) when a post
// is neither.
bool DecodePosts(const quarv_cloud::FakeCloud& cloud, size_t from, std::vector<StatusPost>* status,
                 int* logPosts, std::string* why);
std::string Describe(const std::vector<StatusPost>& status);

// The status messages a whole update of `n` packages sends, in order.
std::vector<StatusPost> UpdateStatus(int n);
// The consumer-update progress it shows: the download's, the installation's, 100.
std::vector<int> UpdateProgress(int n);
// The consumer-update percentages the HMI was shown since `mark`.
std::vector<int> CuProgress(quarv_sim::Scenario& sim, uint64_t mark);

}  // namespace wifi_e2e
