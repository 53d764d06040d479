#include "tests/e2e/phone_update_support.h"

#include <filesystem>

#include "tests/common/odl_samples.h"
#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tests/vehicle_log/vehicle_log_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/outbound_diag_service.h"

namespace phone_e2e {

using namespace quarv_sim;

const std::vector<Package>& ThreePackages() {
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
    cloud.Script({quarv_cloud::ReplyRule({quarv_cloud::Manifest(manifest_)}, 1),
                  quarv_cloud::ReplyRule({quarv_cloud::Odl(OdlInForce())})},
                 Files());
}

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
    sim.Peer<OutboundDiagPeer>()->SetEcu(OutboundDiagPeer::kUnitAddress,
                                         OutboundDiagPeer::UnitItself());
    return true;
}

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

TethraServicePeer::Settings PhoneSettings(const quarv_cloud::FakeCloud& cloud, uint32_t chunk) {
    TethraServicePeer::Settings s;
    s.cloudUrl = cloud.Url(kCloudPath);
    s.appId = kAppId;
    s.chunkBytes = chunk;
    return s;
}

}  // namespace phone_e2e
