/*
 * Builds a release of packages for the fake cloud, brings the unit and its phone peer to the point
 * where an update can be asked for, and checks what the unit holds afterwards. The order counts:
 * the vehicle log is prepared before the unit starts, Make runs before Script or a use of the
 * archives, and the unit is up before the phone connects and the user asks. Waits on the unit's
 * log take a starting position, so that lines of an earlier start cannot satisfy them.
 */
#include "tests/e2e/phone_update_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "frame/util/ovra_cache_paths.h"
#include "platform/mmcfg.h"
#include "tests/common/odl_samples.h"
#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tests/vehicle_log/vehicle_log_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/outbound_diag_service.h"

namespace phone_e2e {

using namespace quarv_sim;

const std::vector<Package>& ThreePackages() {
    // The application stays first: ExpectNewSoftware takes Packages()[0] for the partition check.
    // A null image marks it, and its byte count of 0 is then not read.
    static const std::vector<Package> packages = {
        {"pkg_app", "QPN-APP-", "Application", nullptr, 0},
        {"pkg_gracenotes", "QPN-GN-", "Gracenotes", "gracenotes.img", 40000},
        {"pkg_map", "QPN-MAP-", "Map", "map_new.img", 23000},
    };
    return packages;
}

CloudRelease::CloudRelease(std::string tag, std::vector<Package> packages)
    : tag_(std::move(tag)), packages_(std::move(packages)) {}

bool CloudRelease::Make(e2e::StickFactory& factory, const quarv_cloud::FakeCloud& cloud,
                        std::string* why) {
    base_ = cloud.Url("");
    std::string json = R"({"manifest": "CU_BOM.lst", "packages": [)";
    std::string opens;
    // One pass fills both lists, so the sections open the packages in the order they are
    // described. With tag 300 the application gets version 1.300 and a script that echoes 300; the
    // raw strings leave \n as two characters for the JSON reader to turn into a line break.
    for (size_t i = 0; i < packages_.size(); ++i) {
        const Package& p = packages_[i];
        const std::string sep = i == 0 ? "" : ",";
        json += sep + R"({"name": ")" + p.name + R"(", "part_number": ")" + Qpn(p) +
                R"(", "version": "1.)" + tag_ + R"(", "type": ")" + p.type + R"(", "vin": ")" +
                e2e::kUnitVin + R"(", )";
        json += p.image == nullptr
                    ? R"("app_files": {"bin/app": "#!/bin/sh\necho )" + tag_ + R"(\n"}})"
                    : R"("files": [{"name": ")" + std::string(p.image) + R"(", "size": )" +
                          std::to_string(p.bytes) + "}]}";
        opens += sep + R"({"open": ")" + Url(p) + R"(", "item": ")" + p.type + R"("})";
    }
    json += R"(], "sections": [{"kind": "ALL", "packages": [)" + opens + "]}]}";
    folder_ = factory.Make("cloud" + tag_, json);
    if (folder_.empty()) {
        *why = "the factory made no release";
        return false;
    }
    manifest_ = qel_test::ReadFile(folder_ + "/CU_BOM.lst");
    if (manifest_.empty()) {
        *why = "the release has no manifest";
        return false;
    }
    return true;
}

std::string CloudRelease::Archive(const Package& p) const {
    return folder_ + "/Halvo/" + p.name + ".tar.gz";
}

uint64_t CloudRelease::ArchiveBytes(const Package& p) const {
    // With an error code file_size does not throw: a missing archive gives the largest uint64_t,
    // not 0.
    std::error_code ec;
    return std::filesystem::file_size(Archive(p), ec);
}

quarv_cloud::HeaderList CloudRelease::Files() const {
    quarv_cloud::HeaderList files;
    for (const Package& p : packages_) {
        files.emplace_back(std::string("/pkg/") + p.name + ".tar.gz", Archive(p));
    }
    return files;
}

void CloudRelease::Script(quarv_cloud::FakeCloud& cloud) const {
    // The manifest's rule is limited to 1 and stands first, so the release is offered once and
    // later posts get the ODL.
    cloud.Script({quarv_cloud::ReplyRule({quarv_cloud::Manifest(manifest_)}, 1),
                  quarv_cloud::ReplyRule({quarv_cloud::Odl(OdlInForce())})},
                 Files());
}

// Both the unit's stored ODL and the cloud's reply come from here, so a reply without a release
// brings the unit nothing new.
std::string OdlInForce() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
           odl_sample::Document({{"HS-CAN", {{"7D0", 2}}}});
}

bool PrepareVehicleLog(std::string* why) {
    if (!vlog_test::WriteProvisioning()) {
        *why = "the provisioning store could not be written";
        return false;
    }
    vlog_test::ModuleCertificate cert;
    if (!cert.Ok()) {
        *why = "no module certificate";
        return false;
    }
    std::filesystem::create_directories(kCache);
    qel_test::WriteFile(kOdlInForce, OdlInForce());
    return true;
}

ScenarioOptions Options(const std::vector<std::string>& extra) {
    ScenarioOptions o = e2e::UsbUpdateOptions();
    o.unitEnvironment.insert(o.unitEnvironment.end(), extra.begin(), extra.end());
    return o;
}

bool StartUnit(Scenario& sim, std::string* why) {
    // Taken before the start, so both waits below see this start's lines only.
    const size_t from = sim.UnitLog().size();
    if (!e2e::StartIdleUnit(sim, why)) {
        return false;
    }
    if (!e2e::DilThreadListens(sim, from)) {
        *why = "the DIL request thread does not listen";
        return false;
    }
    if (e2e::WaitForLog(sim, "Starting OvraAppConsUpdatThread", from) == std::string::npos) {
        *why = "the phone-link consumer-update thread did not start";
        return false;
    }
    // Set before a phone registers or a check is made, so that the interrogation finds the unit's
    // own node.
    sim.Peer<OutboundDiagPeer>()->SetEcu(OutboundDiagPeer::kUnitAddress,
                                         OutboundDiagPeer::UnitItself());
    return true;
}

// After a reboot `from` must lie past the earlier start's log, or its "Medium Connected" line
// would end the wait at once.
bool ConnectPhone(Scenario& sim, const TethraServicePeer::Settings& s, size_t from,
                  std::string* why) {
    auto* phone = sim.Peer<TethraServicePeer>();
    phone->Configure(s);
    PeerContext ctx = sim.Context(TethraServicePeer::kQueue);
    if (!phone->Register(ctx)) {
        *why = "the phone could not register";
        return false;
    }
    if (e2e::WaitForLog(sim, "Medium Connected is 3:", from) == std::string::npos) {
        *why = "the manager did not hear of the phone";
        return false;
    }
    return true;
}

bool AskForUpdate(Scenario& sim) {
    PeerContext hmi = sim.Context(HmiPeer::kQueue);
    return sim.Peer<HmiPeer>()->Request(hmi, kUserCheck);
}

void SetPauseTimeout(int seconds) {
    const char* config = "/fs/mp/etc/system/config/lumogen3_sys.cfg";
    std::string text = qel_test::ReadFile(config);
    const std::string key = "Tethra_Pause_Timeout = ";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    // Replaces the rest of the line: "Tethra_Pause_Timeout = 600" becomes "Tethra_Pause_Timeout =
    // 5" for 5 seconds. Without a final newline the length runs past the end and replace stops at
    // the end of the text.
    text.replace(at, text.find('\n', at) - at, key + std::to_string(seconds));
    qel_test::WriteFile(config, text);
}

void ExpectNewSoftware(const CloudRelease& release) {
    qel::BootState state;
    ASSERT_TRUE(qel::ReadBootState(&state));
    // Holds for a single update that began on partition A.
    EXPECT_EQ(state.active, 'B');
    std::vector<std::string> records;
    for (const Package& p : release.Packages()) {
        if (p.image != nullptr) {
            EXPECT_EQ(qel_test::ReadFile(std::string("/fs/images/") + p.image),
                      e2e::ArchiveMember(release.Archive(p), p.image))
                << p.image;
        }
        records.push_back(std::string(OVRA_VERSION_DIR) + release.Qpn(p) + OVRA_VERSION_INF_SUFFIX);
        EXPECT_EQ(qel_test::ReadFile(records.back()), e2e::SignedVersionInf(release.Archive(p)));
    }
    // Comparing the whole sorted lists also catches a record that belongs to no package of the
    // release.
    std::vector<std::string> found = e2e::FilesBelow(OVRA_VERSION_DIR);
    std::sort(found.begin(), found.end());
    std::sort(records.begin(), records.end());
    EXPECT_EQ(found, records);
    const std::string app = release.Archive(release.Packages()[0]);
    const std::string archive = e2e::ArchiveMember(app, "apps.tar.gz");
    // Only as many bytes as the archive has are compared, since the partition may go on after it.
    EXPECT_EQ(e2e::FileHead(qel::PartitionDevice('B'), archive.size()), archive);
    EXPECT_FALSE(qel_test::Exists(kManifestFile));
    EXPECT_TRUE(e2e::FilesBelow(OVRA_INSTALL_CACHE_DIR).empty());
    // Other files may stay in the cache; only package archives must be gone.
    for (const std::string& f : e2e::FilesBelow(OVRA_CACHE_DIR)) {
        EXPECT_EQ(f.find(".tar.gz"), std::string::npos) << f;
    }
}

// Counts over the whole journal, with no mark, so chunks from before a reboot or a reconnection
// are included.
size_t ChunksReported(Scenario& sim) {
    MessageMatch m;
    m.direction = Direction::kSent;
    m.command = TethraServicePeer::kChunkWritten;
    m.queue = kUnitQueue;
    return sim.GetJournal().Matching(m).size();
}

bool WaitForChunks(Scenario& sim, size_t n, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The count is checked before the clock: a chunk reported during the last sleep still counts,
    // and a zero timeout still gets one look.
    while (ChunksReported(sim) < n) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TethraServicePeer::Settings PhoneSettings(const quarv_cloud::FakeCloud& cloud, uint32_t chunk) {
    TethraServicePeer::Settings s;
    s.cloudUrl = cloud.Url(kCloudPath);
    s.appId = kAppId;
    s.chunkBytes = chunk;
    return s;
}

}  // namespace phone_e2e
