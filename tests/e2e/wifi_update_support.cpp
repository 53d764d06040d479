/*
 * Prepares a unit root and signed packages for cloud updates, drives the simulated unit through
 * them, and gives tests the expected and observed results to compare. A release is laid out on
 * disk first; its served paths then tie together the manifest the cloud replies with and the files
 * it hands out. The unit root has to be ready before the unit starts, and a network joined before
 * an update is asked for. Progress is made certain by waiting for lines in the unit's log from a
 * given offset, while results come from the simulator's journal and from the posts the cloud
 * recorded.
 */
#include "tests/e2e/wifi_update_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/common/odl_samples.h"
#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tests/vehicle_log/upload_check_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/outbound_diag_service.h"
#include "tools/sim/peers/wifi_service.h"

namespace wifi_e2e {

namespace fs = std::filesystem;
using quarv_sim::Scenario;

namespace {

constexpr uint32_t kUserSelectedRequest = 34048;
constexpr const char* kOdlInForce = "/fs/images/ovra_cache/Decoded_ODL.xml";

std::vector<CloudPackage> DefaultPackages(const std::string& tag) {
    return {{"pkg_app", "QPN-APP-" + tag, "Application", ""},
            {"pkg_voice", "QPN-VC-" + tag, "Voice", "nav_vca.img"}};
}

}  // namespace

quarv_sim::ScenarioOptions WifiUpdateOptions() {
    // Starts from the USB update's options, but the assignment below replaces their whole unit
    // environment instead of adding to it.
    quarv_sim::ScenarioOptions o = e2e::UsbUpdateOptions();
    // Information, warnings, errors, state entries and the transfers' milestones.
    o.unitEnvironment = {"QEL_LOG_ZONES=0xE0900020", "QEL_TIME_SCALE=0.05"};
    return o;
}

// The defaults are built from the member tag_, not the parameter, which has been moved from by
// then. This relies on tag_ being declared before packages_ in the class.
CloudRelease::CloudRelease(std::string tag, std::vector<CloudPackage> packages)
    : tag_(std::move(tag)),
      packages_(packages.empty() ? DefaultPackages(tag_) : std::move(packages)) {}

// Describes the release to the factory as JSON text. With tag "300" each package gets version
// "1.300". Names, part numbers and types go in unescaped, so they must not contain quotes or
// backslashes.
bool CloudRelease::Make(e2e::StickFactory& factory, size_t imageBytes) {
    std::string json = R"({"manifest": "install.lst", "packages": [)";
    for (size_t i = 0; i < packages_.size(); ++i) {
        const CloudPackage& p = packages_[i];
        json += std::string(i == 0 ? "" : ",") + R"({"name": ")" + p.name +
                R"(", "part_number": ")" + p.qpn + R"(", "version": "1.)" + tag_ +
                R"(", "type": ")" + p.type + R"(", "vin": ")" + e2e::kUnitVin + R"(", )";
        // An empty image name selects an application package whose script echoes the tag, so its
        // contents differ between releases; imageBytes sizes image packages only.
        json += p.image.empty()
                    ? R"("app_files": {"bin/app": "#!/bin/sh\necho )" + tag_ + R"(\n"}})"
                    : R"("files": [{"name": ")" + p.image + R"(", "size": )" +
                          std::to_string(imageBytes) + "}]}";
    }
    return !factory.Make("cloud_" + tag_, json + "]}").empty();
}

// Computes the path without checking that the file exists, so Make has to succeed first. The
// folder name "cloud_" plus the tag must match the one Make passes to the factory.
std::string CloudRelease::Archive(size_t i) const {
    return e2e::StickFactory::StickFolder("cloud_" + tag_) + "/Halvo/" + packages_[i].name +
           ".tar.gz";
}

std::string CloudRelease::ServedPath(size_t i) const {
    return "/pkg/" + tag_ + "/" + packages_[i].name + ".tar.gz";
}

quarv_cloud::HeaderList CloudRelease::Files() const {
    quarv_cloud::HeaderList files;
    for (size_t i = 0; i < packages_.size(); ++i) {
        files.emplace_back(ServedPath(i), Archive(i));
    }
    return files;
}

std::string CloudRelease::Manifest(const quarv_cloud::FakeCloud& cloud) const {
    std::string text = "[LUMOGen3.0_ALL]\n";
    for (size_t i = 0; i < packages_.size(); ++i) {
        // Entries count from 1 while packages count from 0: package 0 becomes "Open1".
        text += "Open" + std::to_string(i + 1) + " = " + cloud.Url(ServedPath(i)) + "\n";
    }
    return text;
}

// An early return leaves cloud_ null and ok_ false, so Ok must be checked before Cloud is used.
CloudUnit::CloudUnit(const std::string& cloudParent) {
    if (!vlog_test::WriteProvisioning() || !cert_.Ok()) {
        return;
    }
    // Not the 8 GB unit's automatic trigger: an activation posts the log.
    qel_test::WriteFile("/fs/images/gracenotes.img", "");
    fs::create_directories("/fs/images/ovra_cache/");
    qel_test::WriteFile(kOdlInForce, odl_sample::Document({{"HS-CAN", {{"7D0", 2}}}}));
    if (!cloudParent.empty()) {
        fs::create_directories(cloudParent);
    }
    cloud_ = std::make_unique<quarv_cloud::FakeCloud>(0, cloudParent);
    cloud_->WriteUnitCloudAddress(kCloudPath);
    ok_ = true;
}

bool CloudUnit::Ok(std::string* why) const {
    if (!ok_) {
        *why = "the unit root could not be prepared for a cloud check";
    }
    return ok_;
}

// Each wait searches from logFrom on its own, so the lines may appear in any order. After a
// reboot, logFrom must lie beyond the previous start's lines, or those would satisfy the waits at
// once.
bool WaitCloudUnitReady(Scenario& sim, size_t logFrom, std::string* why) {
    if (!e2e::DilThreadListens(sim, logFrom)) {
        *why = "the DIL request thread does not listen";
        return false;
    }
    if (e2e::WaitForLog(sim, "Starting OvraWifiConsUpdatThread", logFrom) == std::string::npos ||
        e2e::WaitForLog(sim, "QelGetAppName WifiProvisioning service", logFrom) ==
            std::string::npos ||
        e2e::WaitForLog(sim, "qelOnEntry of sIdle +", logFrom) == std::string::npos) {
        *why = "the threads of a cloud check did not start";
        return false;
    }
    sim.Peer<quarv_sim::OutboundDiagPeer>()->SetEcu(quarv_sim::OutboundDiagPeer::kUnitAddress,
                                                    quarv_sim::OutboundDiagPeer::UnitItself());
    return true;
}

bool StartCloudUnit(Scenario& sim, std::string* why) {
    return e2e::StartIdleUnit(sim, why) && WaitCloudUnitReady(sim, 0, why);
}

bool ConnectWifi(Scenario& sim, const std::string& ssid) {
    // The log's length is taken before the message is sent: the answer cannot slip by unseen, and
    // a line from an earlier connection does not count.
    const size_t from = sim.UnitLog().size();
    quarv_sim::PeerContext wifi = sim.Context(quarv_sim::WifiServicePeer::kQueue);
    return sim.Peer<quarv_sim::WifiServicePeer>()->SendConnected(wifi, ssid) &&
           e2e::WaitForLog(sim, "Medium Connected is 2:", from) != std::string::npos;
}

bool DisconnectWifi(Scenario& sim) {
    const size_t from = sim.UnitLog().size();
    quarv_sim::PeerContext wifi = sim.Context(quarv_sim::WifiServicePeer::kQueue);
    return sim.Peer<quarv_sim::WifiServicePeer>()->SendDisconnected(wifi) &&
           e2e::WaitForLog(sim, "Medium DisConnected is 2:", from) != std::string::npos;
}

// Returns once the request is sent, without waiting for the unit to act on it; callers wait for
// the outcome themselves.
bool AskForUpdate(Scenario& sim) {
    quarv_sim::PeerContext hmi = sim.Context(quarv_sim::HmiPeer::kQueue);
    return sim.Peer<quarv_sim::HmiPeer>()->Request(hmi, kUserSelectedRequest);
}

// Appends to status and adds to logPosts without clearing either, so the caller starts them empty
// and at zero. On failure, what was decoded before the bad post stays in them.
bool DecodePosts(const quarv_cloud::FakeCloud& cloud, size_t from, std::vector<StatusPost>* status,
                 int* logPosts, std::string* why) {
    qel_test::TempDir dir;
    const std::vector<quarv_cloud::Request> requests = cloud.Requests();
    for (size_t i = from; i < requests.size(); ++i) {
        const quarv_cloud::Request& r = requests[i];
        if (r.method != "POST" || r.target != kCloudPath) {
            continue;
        }
        vlog_test::UploadFields f;
        if (!vlog_test::DecodeUpload(dir.Write("post", r.body), &f)) {
            *why = "post " + std::to_string(r.seq) + ": " + f.problem;
            return false;
        }
        if (f.service == 4 && f.command == 1) {
            ++*logPosts;
            continue;
        }
        if (f.service != 4 || f.command != 6 || f.status != 1 || f.payload.empty() ||
            f.payload.back() != '\n') {
            *why = "post " + std::to_string(r.seq) + " is neither a log nor a status message";
            return false;
        }
        // Exceptions are turned off for parsing: malformed text gives a discarded value, which is
        // not an object and so fails the check below.
        const nlohmann::json j = nlohmann::json::parse(f.payload, nullptr, false);
        if (!j.is_object() || !j.contains("type") || !j.contains("id")) {
            *why = "status " + f.payload + " is no status text";
            return false;
        }
        StatusPost s;
        s.type = j["type"].get<int>();
        s.id = j["id"].get<int>();
        // The -1 for a missing value matches the entries UpdateStatus builds for messages without
        // one.
        s.value = j.contains("value") ? j["value"].get<int>() : -1;
        // Equality of two StatusPost values ignores the module id, so tests check its sequence
        // separately.
        s.moduleId = f.moduleId;
        status->push_back(s);
    }
    return true;
}

std::string Describe(const std::vector<StatusPost>& status) {
    std::ostringstream out;
    for (const StatusPost& s : status) {
        out << "{" << s.type << "," << s.id << "," << s.value << "} ";
    }
    return out.str();
}

// For n = 2 this gives {0,1,20} twice, {0,2,-1}, {0,3,50}, {0,3,75}, {0,4,-1}. With n = 0 neither
// loop runs, so nothing is divided by zero.
std::vector<StatusPost> UpdateStatus(int n) {
    std::vector<StatusPost> out;
    for (int i = 0; i < n; ++i) {
        out.push_back({0, 1, 20});
    }
    out.push_back({0, 2, -1});
    for (int i = 0; i < n; ++i) {
        out.push_back({0, 3, 50 + (i * 50) / n});
    }
    out.push_back({0, 4, -1});
    return out;
}

// Each half of the scale is split over the packages: n = 2 gives 0, 25, 50, 75, 100. Multiplying
// before dividing matters, since i / n alone would be 0; fractions are dropped, so n = 3 starts 0,
// 16, 33.
std::vector<int> UpdateProgress(int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
        out.push_back((50 * i) / n);
    }
    for (int i = 0; i < n; ++i) {
        out.push_back(50 + (i * 50) / n);
    }
    out.push_back(100);
    return out;
}

// The result is empty when no progress was shown since the mark, so a caller that reads the last
// element must know there was some.
std::vector<int> CuProgress(Scenario& sim, uint64_t mark) {
    std::vector<int> out;
    for (const quarv_sim::SimMessage& m : sim.GetJournal().Matching(
             quarv_sim::Received(quarv_sim::HmiPeer::kQueue, quarv_sim::HmiPeer::kCuProgress),
             mark)) {
        out.push_back(std::stoi(m.Field("percent")));
    }
    return out;
}

}  // namespace wifi_e2e
