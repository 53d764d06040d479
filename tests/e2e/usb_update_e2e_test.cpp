// quarv under the simulator with its real install thread and USB installer: a
// factory stick is copied, verified and installed, the unit reboots into the
// new application partition and settles the new version records; the same
// directive is not installed twice, a new one is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "frame/util/ovra_cache_paths.h"
#include "platform/mmcfg.h"
#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/usb_update_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/scenario.h"
#include "vehicle_data/ovra_dps.h"

using namespace quarv_sim;
using e2e::kUpdateWait;
using e2e::kWait;

namespace {

constexpr uint32_t kActivatedDisplay = HmiPeer::kLumoActivatedDisplay;

// The packages of a release: the application and one of each image kind; the
// map installs from the stick, the others from the install cache.
struct Package {
    const char* name;
    const char* qpnPrefix;
    const char* type;
    const char* image;  // the image it brings, none for the application
};
const Package kPackages[] = {
    {"pkg_app", "QPN-APP-", "Application", nullptr},
    {"pkg_gracenotes", "QPN-GN-", "Gracenotes", "gracenotes.img"},
    {"pkg_voice", "QPN-VC-", "Voice", "nav_vca.img"},
    {"pkg_map", "QPN-MAP-", "Map", "map_new.img"},
};
constexpr size_t kPackageCount = sizeof(kPackages) / sizeof(kPackages[0]);

// The unit's own messages to the HMI come from its main queue, in the HMI's sizes.
bool FromTheUnit(const SimMessage& m) {
    return m.source == kUnitQueue && m.sizeOk;
}

// One release of the unit's software on a stick.
struct Release {
    std::string tag;  // part numbers, versions and contents differ by it

    std::string Qpn(const Package& p) const { return p.qpnPrefix + tag; }
    std::string Archive(const Package& p) const {
        return e2e::StickFactory::StickFolder(tag) + "/Halvo/" + p.name + ".tar.gz";
    }
    std::string StickJson(const std::string& manifest) const {
        std::string json = R"({"manifest": ")" + manifest + R"(", "packages": [)";
        for (const Package& p : kPackages) {
            json += std::string(&p == kPackages ? "" : ",") + R"({"name": ")" + p.name +
                    R"(", "part_number": ")" + Qpn(p) + R"(", "version": "1.)" + tag +
                    R"(", "type": ")" + p.type + R"(", "vin": ")" + e2e::kUnitVin + R"(", )";
            json += p.image == nullptr
                        ? R"("app_files": {"bin/app": "#!/bin/sh\necho )" + tag + R"(\n"}})"
                        : R"("files": [{"name": ")" + std::string(p.image) + R"(", "text": ")" +
                              p.type + " " + tag + R"(\n"}]})";
        }
        return json + "]}";
    }
};

const Release kFirst{"100"};
const Release kSecond{"200"};

// What an update that does not install may change: the caches and the stick.
const std::vector<std::string> kCompared = {"/fs", "/boot"};
const std::vector<std::string> kNotCompared = {"/fs/images/ovra_cache",
                                               "/fs/images/ovra_installcache", "/fs/usb0"};

std::vector<std::pair<std::string, std::string>> ProgressSince(Scenario& sim, uint64_t mark) {
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& m :
         sim.GetJournal().Matching(Received(HmiPeer::kQueue, HmiPeer::kInstallProgress), mark)) {
        EXPECT_TRUE(FromTheUnit(m)) << m.Describe();
        shown.emplace_back(m.Field("package"), m.Field("count"));
    }
    return shown;
}

size_t CountSince(Scenario& sim, const MessageMatch& match, uint64_t mark) {
    return sim.GetJournal().Matching(match, mark).size();
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class UsbUpdateE2E : public ::testing::Test {
  protected:
    UsbUpdateE2E() : sim_(e2e::UsbUpdateOptions()) {}
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(e2e::StartIdleUnit(sim_, &why)) << why;
    }
    void TearDown() override {
        if (HasFailure()) {
            std::printf("%s\n", sim_.UnitLog().c_str());
        }
    }

    void Insert(const std::string& stick) {
        if (inserted_) {
            ASSERT_TRUE(e2e::PullStick(sim_)) << sim_.Error();
        }
        ASSERT_TRUE(sim_.InsertStick(stick)) << sim_.Error();
        inserted_ = true;
    }

    // Inserts the stick of `release` and follows the whole road to the unit
    // started again after its reboot.
    void InstallAndReboot(const Release& release, const std::string& manifest = "install.lst") {
        const std::string stick = factory_.Make(release.tag, release.StickJson(manifest));
        ASSERT_FALSE(stick.empty());
        const qel::BootState before = BootState();
        const uint64_t mark = sim_.Mark();
        const size_t logFrom = sim_.UnitLog().size();
        Insert(stick);
        if (HasFatalFailure()) {
            return;
        }
        const auto reboot =
            sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                         kUpdateWait, mark);
        ASSERT_TRUE(reboot) << "no reboot request";
        restartLog_ = sim_.UnitLog().size();
        // The HMI's last message of the update; everything it was shown before is recorded.
        ASSERT_TRUE(sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kRebooting), kWait, mark));
        const auto booted = sim_.WaitFor(Event("reboot"), kWait, reboot->seq);
        ASSERT_TRUE(booted) << "the simulator did not reboot the unit";
        const char next = qel::OtherSlot(before.active);
        EXPECT_EQ(booted->Field("active"), std::string(1, next));
        ASSERT_TRUE(
            sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete),
                         kWait, booted->seq))
            << "no wake-up after the reboot";
        EXPECT_TRUE(sim_.WaitFor(Received(HmiPeer::kQueue, kActivatedDisplay), kWait, booted->seq))
            << "the new software was not announced as activated";
        restartSeq_ = booted->seq;

        // One progress message per package while copying, one while installing.
        std::vector<std::pair<std::string, std::string>> progress;
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 1; i <= kPackageCount; ++i) {
                progress.emplace_back(std::to_string(i), std::to_string(kPackageCount));
            }
        }
        EXPECT_EQ(ProgressSince(sim_, mark), progress);
        const auto completed = sim_.GetJournal().Matching(
            Received(HmiPeer::kQueue, HmiPeer::kInstallationCompleted), mark);
        ASSERT_EQ(completed.size(), 1u);
        // The map went in one part: its map work ended before the completion.
        EXPECT_EQ(completed[0].Field("kind"), "0");
        EXPECT_TRUE(FromTheUnit(completed[0])) << completed[0].Describe();
        const auto notice =
            sim_.GetJournal().Matching(Received(HmiPeer::kQueue, HmiPeer::kRebooting), mark);
        ASSERT_EQ(notice.size(), 1u);
        EXPECT_LT(completed[0].seq, notice[0].seq);
        // The notice before the reboot request: two peers, so the unit's own order.
        EXPECT_TRUE(e2e::LogInOrder(
            sim_.UnitLog().substr(logFrom),
            {"Sending msg (" + std::to_string(HmiPeer::kRebooting) + ") from ",
             "Sending msg (" + std::to_string(PowerManagerPeer::kColdRebootReq) + ") from "}));
        EXPECT_EQ(CountSince(sim_, Received(HmiPeer::kQueue, HmiPeer::kErrorCode), mark), 0u);
        EXPECT_EQ(CountSince(sim_, Received(HmiPeer::kQueue, HmiPeer::kErrorState), mark), 0u);
        EXPECT_EQ(
            CountSince(sim_, Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                       mark),
            1u);

        // 1804, 1806, 1807 between the threads, as the unit logged them.
        EXPECT_TRUE(e2e::LogInOrder(
            sim_.UnitLog().substr(logFrom),
            {"SWHOOK:: USB update started", "Copied packages successfully to cache",
             "SWHOOK:: Entering installation", "Sent EOVRA_Manager_InstallRequest to InstallThread",
             "Success info for IsYetToActicate is :1", "System is activated"}));
    }

    // True when the stick, still inserted, was announced to the unit restarted by the reboot.
    bool StickAnnouncedAfterTheReboot() {
        return !sim_.GetJournal().Matching(Event("stick announced"), restartSeq_).empty();
    }

    // The unit finds the directive on the stick processed already (1810) after
    // `from` and goes back to idle; nothing is shown or installed.
    void ExpectAlreadyProcessed(size_t from, uint64_t mark) {
        const size_t processed = e2e::WaitForLog(sim_, "LST File is already processed", from);
        ASSERT_NE(processed, std::string::npos) << "the directive was not recognised";
        EXPECT_NE(e2e::WaitForLog(sim_, "qelOnEntry of sIdle +", processed), std::string::npos)
            << "the manager did not return to idle";
        EXPECT_NE(
            e2e::WaitForLog(
                sim_, "OVRA_SendMessageToQueue success of EOVRA_Manager_LSTAlreadyProcessed msg",
                processed),
            std::string::npos);
        EXPECT_TRUE(e2e::LogInOrder(
            sim_.UnitLog().substr(from),
            {"SWHOOK:: Directive Files are same", "LST File is already processed"}));
        EXPECT_TRUE(ProgressSince(sim_, mark).empty());
        EXPECT_EQ(
            CountSince(sim_, Received(HmiPeer::kQueue, HmiPeer::kInstallationCompleted), mark), 0u);
        EXPECT_EQ(CountSince(sim_, Received(HmiPeer::kQueue, HmiPeer::kErrorCode), mark), 0u);
        EXPECT_EQ(
            CountSince(sim_, Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                       mark),
            0u);
    }

    // The unit runs `release` from `slot`.
    void ExpectInstalled(const Release& release, char slot) {
        qel::BootState state;
        EXPECT_TRUE(qel::ReadBootState(&state));
        EXPECT_EQ(state.active, slot);
        EXPECT_EQ(state.next, slot);
        EXPECT_EQ(state.imageUpdate, IMG_UPDATE_POST_PROC_1);
        EXPECT_TRUE(e2e::LogShowsActivePartition(sim_.UnitLog(), qel::PartitionDevice(slot),
                                                 sim_.UnitStarts()));

        const std::string app = release.Archive(kPackages[0]);
        const std::string archive = e2e::ArchiveMember(app, "apps.tar.gz");
        ASSERT_FALSE(archive.empty());
        EXPECT_EQ(e2e::FileHead(qel::PartitionDevice(slot), archive.size()), archive)
            << "the partition does not hold the application archive";
        EXPECT_EQ(qel_test::ReadFile(qel::IfsImagePath(slot)), e2e::ArchiveMember(app, "QNX-IFS"));
        EXPECT_EQ(qel_test::ReadFile(qel::kMloPath), e2e::ArchiveMember(app, "MLO"));

        // The images in the store and the records of exactly this release, as signed.
        std::vector<std::string> records;
        for (const Package& p : kPackages) {
            if (p.image != nullptr) {
                EXPECT_EQ(qel_test::ReadFile(std::string("/fs/images/") + p.image),
                          e2e::ArchiveMember(release.Archive(p), p.image))
                    << p.image;
            }
            records.push_back(std::string(OVRA_VERSION_DIR) + release.Qpn(p) +
                              OVRA_VERSION_INF_SUFFIX);
            const std::string inf = e2e::SignedVersionInf(release.Archive(p));
            ASSERT_FALSE(inf.empty()) << p.name;
            EXPECT_EQ(qel_test::ReadFile(records.back()), inf) << records.back();
        }
        EXPECT_EQ(Sorted(e2e::FilesBelow(OVRA_VERSION_DIR)), Sorted(records));
        EXPECT_TRUE(e2e::FilesBelow(OVRA_PENDING_DIR).empty());

        // Nothing of the update is left in the caches but its directive.
        EXPECT_TRUE(e2e::FilesBelow(OVRA_INSTALL_CACHE_DIR).empty());
        for (const std::string& f : e2e::FilesBelow(OVRA_CACHE_DIR)) {
            EXPECT_EQ(f.find(".tar.gz"), std::string::npos) << f;
        }
    }

    // The defaults until the first toggle writes the state.
    static qel::BootState BootState() {
        qel::BootState state;
        qel::ReadBootState(&state);
        return state;
    }

    e2e::StickFactory factory_;
    Scenario sim_;
    bool inserted_ = false;
    size_t restartLog_ = 0;    // the unit's log when the last reboot began
    uint64_t restartSeq_ = 0;  // the journal at the last reboot
};

TEST_F(UsbUpdateE2E, StickIsInstalledAndTheNewPartitionRunsAfterTheReboot) {
    InstallAndReboot(kFirst);
    if (HasFatalFailure()) {
        return;
    }
    if (StickAnnouncedAfterTheReboot()) {
        ExpectAlreadyProcessed(restartLog_, restartSeq_);
    }
    ExpectInstalled(kFirst, 'B');
    EXPECT_TRUE(sim_.UnitRunning());
}

TEST_F(UsbUpdateE2E, TheSameDirectiveIsNotInstalledAgainANewOneIs) {
    InstallAndReboot(kFirst);
    if (HasFatalFailure()) {
        return;
    }
    // The stick still in its slot at the restart, then pulled and inserted again.
    if (StickAnnouncedAfterTheReboot()) {
        ExpectAlreadyProcessed(restartLog_, restartSeq_);
    }
    const e2e::FileTree before = e2e::SnapshotFiles(kCompared, kNotCompared);
    const std::string passive = e2e::FileHead(qel::PartitionDevice('A'), 65536);
    const uint64_t mark = sim_.Mark();
    const size_t from = sim_.UnitLog().size();
    Insert(e2e::StickFactory::StickFolder(kFirst.tag));
    ExpectAlreadyProcessed(from, mark);
    EXPECT_EQ(e2e::TreeDifference(before, e2e::SnapshotFiles(kCompared, kNotCompared)), "");
    EXPECT_EQ(e2e::FileHead(qel::PartitionDevice('A'), 65536), passive);
    ExpectInstalled(kFirst, 'B');

    // Another release: installed into the other partition, replacing the records.
    InstallAndReboot(kSecond);
    if (HasFatalFailure()) {
        return;
    }
    if (StickAnnouncedAfterTheReboot()) {
        ExpectAlreadyProcessed(restartLog_, restartSeq_);
    }
    ExpectInstalled(kSecond, 'A');
}

uint8_t DpsByte(uint32_t item) {
    uint8_t value = 0xFF;
    EXPECT_EQ(ovra_dps_read_item(item, &value, 1), 0);
    return value;
}

// A unit not yet provisioned takes the manifest named after its VIN and is
// provisioned by it; a provisioned unit takes no other.
TEST_F(UsbUpdateE2E, VinManifestProvisionsAnUnprovisionedUnitOnce) {
    const std::string manifest = std::string(e2e::kUnitVin) + ".lst";
    ASSERT_EQ(DpsByte(DPS_ITEM_PROV_FLAG), 0);
    ASSERT_EQ(DpsByte(DPS_ITEM_PROV_STATE), 0);
    const size_t from = sim_.UnitLog().size();
    InstallAndReboot(kFirst, manifest);
    if (HasFatalFailure()) {
        return;
    }
    const std::string log = sim_.UnitLog().substr(from);
    EXPECT_TRUE(e2e::LogInOrder(
        log, {"LST File  matches the vin from CAN",
              "SWHOOK:: Success in Send download request to OVRA Manager for the medium = 1"}));
    if (StickAnnouncedAfterTheReboot()) {
        EXPECT_NE(e2e::WaitForLog(sim_, "module is  already provisioned", restartLog_),
                  std::string::npos);
    }
    ExpectInstalled(kFirst, 'B');
    EXPECT_EQ(DpsByte(DPS_ITEM_PROV_FLAG), 1);
    EXPECT_EQ(DpsByte(DPS_ITEM_PROV_STATE), 1);
    // The restarted unit knows it is provisioned: no registration with the system manager.
    const size_t restart = log.rfind("OVRA : Starting Application");
    ASSERT_NE(restart, std::string::npos);
    EXPECT_EQ(log.find("Module is unprovisioned", restart), std::string::npos);

    const uint64_t mark = sim_.Mark();
    const size_t second = sim_.UnitLog().size();
    const std::string stick = factory_.Make(kSecond.tag, kSecond.StickJson(manifest));
    ASSERT_FALSE(stick.empty());
    Insert(stick);
    EXPECT_NE(e2e::WaitForLog(sim_, "module is  already provisioned", second), std::string::npos);
    EXPECT_EQ(sim_.UnitLog().find("Sending msg (1801)", second), std::string::npos);
    EXPECT_TRUE(ProgressSince(sim_, mark).empty());
}

}  // namespace
