// A cloud update over Wi-Fi of quarv under the simulator and the fake cloud:
// the user asks, the log is posted, the cloud's manifest leads to the download
// of type 5, the packages are sized by HEAD and downloaded with their progress
// and status messages (decoded at the cloud without the unit's codec), then
// validated, installed and activated by the simulator's reboot, after which the
// log is posted again; the same manifest offered again downloads nothing. A lost
// Wi-Fi connection ends the download with its code and the next connection
// resumes it from the bytes in the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frame/util/ovra_cache_paths.h"
#include "platform/mmcfg.h"
#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/usb_update_support.h"
#include "tests/e2e/wifi_update_support.h"
#include "tools/cloud/cloud_reply.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/peers/wifi_service.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;
using namespace quarv_cloud;
using e2e::kUpdateWait;
using e2e::kWait;
using wifi_e2e::StatusPost;

namespace {

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

size_t CountSince(Scenario& sim, const MessageMatch& match, uint64_t mark) {
    return sim.GetJournal().Matching(match, mark).size();
}

class WifiUpdateE2E : public ::testing::Test {
  protected:
    WifiUpdateE2E() : sim_(wifi_e2e::WifiUpdateOptions()) {}
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(unit_.Ok(&why)) << why;
        ASSERT_TRUE(release_.Make(factory_)) << "no release";
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const Request& r : Cloud().Requests()) {
                std::printf("cloud: %d %s %s %s\n", r.seq, r.method.c_str(), r.target.c_str(),
                            r.Header("Range").c_str());
            }
            std::printf("%s\n", sim_.UnitLog().c_str());
        }
    }
    FakeCloud& Cloud() { return unit_.Cloud(); }
    // The cloud answers the log's post with `release`'s manifest once, every
    // later post (status messages, the log after the installation) with "{}".
    void Offer(const wifi_e2e::CloudRelease& release, std::vector<Rule> before = {}) {
        std::vector<Rule> rules = std::move(before);
        rules.push_back(ReplyRule({Manifest(release.Manifest(Cloud()))}, 1));
        rules.push_back(BodyRule("{}"));
        Cloud().Script(rules, release.Files());
    }
    void Start() {
        std::string why;
        ASSERT_TRUE(wifi_e2e::StartCloudUnit(sim_, &why)) << why;
        ASSERT_TRUE(wifi_e2e::ConnectWifi(sim_));
    }
    // The GETs of packages from request `from` on.
    std::vector<Request> PackageGets(size_t from) {
        std::vector<Request> out;
        const std::vector<Request> all = Cloud().Requests();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].method == "GET" && all[i].target.rfind("/pkg/", 0) == 0) {
                out.push_back(all[i]);
            }
        }
        return out;
    }
    // Follows the road from the user's request to the unit started again by its
    // reboot, joined to the network again.
    void UpdateAndReboot(uint64_t mark) {
        ASSERT_TRUE(wifi_e2e::AskForUpdate(sim_));
        const auto reboot =
            sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                         kUpdateWait, mark);
        ASSERT_TRUE(reboot) << "no reboot request";
        rebootLog_ = sim_.UnitLog().size();
        const auto booted = sim_.WaitFor(Event("reboot"), kWait, reboot->seq);
        ASSERT_TRUE(booted) << "the simulator did not reboot the unit";
        EXPECT_EQ(booted->Field("active"), "B");
        std::string why;
        ASSERT_TRUE(wifi_e2e::WaitCloudUnitReady(sim_, rebootLog_, &why)) << why;
        bootSeq_ = booted->seq;
    }
    void ExpectInstalled(const wifi_e2e::CloudRelease& release, char slot) {
        qel::BootState state;
        EXPECT_TRUE(qel::ReadBootState(&state));
        EXPECT_EQ(state.active, slot);
        EXPECT_EQ(state.imageUpdate, IMG_UPDATE_POST_PROC_1);
        const std::string archive = e2e::ArchiveMember(release.Archive(0), "apps.tar.gz");
        ASSERT_FALSE(archive.empty());
        EXPECT_EQ(e2e::FileHead(qel::PartitionDevice(slot), archive.size()), archive)
            << "the partition does not hold the application archive";
        std::vector<std::string> records;
        for (size_t i = 0; i < release.Packages().size(); ++i) {
            const wifi_e2e::CloudPackage& p = release.Packages()[i];
            if (!p.image.empty()) {
                EXPECT_EQ(qel_test::ReadFile("/fs/images/" + p.image),
                          e2e::ArchiveMember(release.Archive(i), p.image));
            }
            records.push_back(std::string(OVRA_VERSION_DIR) + p.qpn + OVRA_VERSION_INF_SUFFIX);
            const std::string inf = e2e::SignedVersionInf(release.Archive(i));
            ASSERT_FALSE(inf.empty());
            EXPECT_EQ(qel_test::ReadFile(records.back()), inf) << records.back();
        }
        EXPECT_EQ(Sorted(e2e::FilesBelow(OVRA_VERSION_DIR)), Sorted(records));
        EXPECT_TRUE(e2e::FilesBelow(OVRA_INSTALL_CACHE_DIR).empty());
        for (const std::string& f : e2e::FilesBelow(OVRA_CACHE_DIR)) {
            EXPECT_EQ(f.find(".tar.gz"), std::string::npos) << f;
        }
    }

    wifi_e2e::CloudUnit unit_;
    e2e::StickFactory factory_;
    wifi_e2e::CloudRelease release_{"300"};
    Scenario sim_;
    size_t rebootLog_ = 0;
    uint64_t bootSeq_ = 0;
};

TEST_F(WifiUpdateE2E, ACloudUpdateRunsFromTheRequestToTheNewSoftwareAndIsNotRepeated) {
    Offer(release_);
    Start();
    const uint64_t mark = sim_.Mark();
    const size_t logFrom = sim_.UnitLog().size();
    UpdateAndReboot(mark);
    if (HasFatalFailure()) {
        return;
    }
    const int n = static_cast<int>(release_.Packages().size());
    const std::string road = sim_.UnitLog().substr(logFrom);
    EXPECT_TRUE(e2e::LogInOrder(
        road, {"Sending msg (1813) from OvraMgrThread to queue OvraWifiConsUpdatThread",
               "Sending msg (1812) from OvraWifiConsUpdatThread to queue OvraMgrThread",
               "SWHOOK:: Memory at System Cache is available to proceed with download & Install.",
               "Copied packages successfully to cache",
               "Sent EOVRA_Manager_InstallRequest to InstallThread",
               "Success info for IsYetToActicate is :1"}));

    // The manager's line and the install thread's lines interleave as they will.
    EXPECT_NE(road.find("Success in Send download request to OVRA Manager for the medium = 5"),
              std::string::npos);
    // The cloud's view: the log, the sizes of every package before any
    // download, each package once, whole, without a range.
    const std::vector<Request> requests = Cloud().Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "POST");
    size_t firstGet = requests.size();
    std::vector<std::string> heads;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].method == "HEAD") {
            EXPECT_LT(i, firstGet) << "a size asked for after a download began";
            heads.push_back(requests[i].target);
        } else if (requests[i].method == "GET" && firstGet == requests.size()) {
            firstGet = i;
        }
    }
    std::vector<std::string> served;
    for (int i = 0; i < n; ++i) {
        served.push_back(release_.ServedPath(i));
    }
    EXPECT_EQ(heads, served);
    std::vector<std::string> gets;
    for (const Request& r : PackageGets(0)) {
        gets.push_back(r.target);
        EXPECT_FALSE(r.HasHeader("Range")) << r.target;
    }
    EXPECT_EQ(gets, served);

    // Every status message in its order, and the progress the HMI showed.
    std::vector<StatusPost> status;
    int logPosts = 0;
    std::string why;
    ASSERT_TRUE(wifi_e2e::DecodePosts(Cloud(), 0, &status, &logPosts, &why)) << why;
    EXPECT_EQ(status, wifi_e2e::UpdateStatus(n)) << wifi_e2e::Describe(status);
    for (size_t i = 1; i < status.size(); ++i) {
        EXPECT_EQ(status[i].moduleId, status[i - 1].moduleId + 1) << "status ids follow each other";
    }
    const std::vector<int> progress = wifi_e2e::CuProgress(sim_, mark);
    const std::vector<int> expected = wifi_e2e::UpdateProgress(n);
    ASSERT_GE(progress.size(), expected.size());
    EXPECT_EQ(std::vector<int>(progress.begin(), progress.begin() + expected.size()), expected);
    EXPECT_EQ(CountSince(sim_, Received(HmiPeer::kQueue, HmiPeer::kErrorCode), mark), 0u);
    EXPECT_EQ(CountSince(sim_, Received(HmiPeer::kQueue, HmiPeer::kInstallProgress), mark), 0u);
    EXPECT_EQ(CountSince(sim_, Received(HmiPeer::kQueue, HmiPeer::kInstallationCompleted), mark),
              0u)
        << "a cloud update tells the HMI no completion";
    // The Wi-Fi service heard of each installed package.
    EXPECT_EQ(CountSince(sim_, Received(WifiServicePeer::kQueue, 8213), mark),
              static_cast<size_t>(n));

    // After the boot: the new software runs, and once joined again the log of
    // the installation goes to the cloud and the Wi-Fi service is told.
    const uint64_t joined = sim_.Mark();
    ASSERT_TRUE(wifi_e2e::ConnectWifi(sim_));
    EXPECT_TRUE(sim_.WaitFor(Received(WifiServicePeer::kQueue, WifiServicePeer::kDilUploaded),
                             kUpdateWait, joined));
    ExpectInstalled(release_, 'B');
    EXPECT_FALSE(qel_test::Exists(wifi_e2e::kManifest)) << "the directive is consumed";

    // The same manifest again: nothing is downloaded, nothing installed.
    const size_t before = Cloud().Requests().size();
    const uint64_t again = sim_.Mark();
    const size_t againLog = sim_.UnitLog().size();
    Offer(release_);
    ASSERT_TRUE(wifi_e2e::AskForUpdate(sim_));
    const size_t processed =
        e2e::WaitForLog(sim_, "is processed already; nothing is downloaded", againLog, kUpdateWait);
    ASSERT_NE(processed, std::string::npos);
    EXPECT_NE(e2e::WaitForLog(sim_, "qelOnEntry of sIdle +", processed), std::string::npos);
    EXPECT_GT(Cloud().Requests().size(), before) << "the log was posted";
    EXPECT_TRUE(PackageGets(before).empty());
    EXPECT_EQ(CountSince(sim_, Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                         again),
              0u);
    ExpectInstalled(release_, 'B');
    EXPECT_TRUE(qel_test::Exists(std::string(wifi_e2e::kManifest) + ".old"))
        << "the processed directive is kept for the next offer";
}

Rule PackageRule(const std::string& path, const std::string& file, const char* fault, int times) {
    Rule r;
    r.method = "GET";
    r.path = path;
    r.serve = file;
    r.fault = fault;
    r.times = times;
    r.after = 0;
    return r;
}

// The connection goes while a package downloads: the download ends with 16
// (phase 1), the HMI is shown the end of the progress and the error state; the
// next connection resumes the package from the bytes in the cache.
TEST_F(WifiUpdateE2E, ALostConnectionEndsTheDownloadAndTheNextOneResumesIt) {
    ASSERT_TRUE(release_.Make(factory_, 600000));
    const std::string app = release_.ServedPath(1);
    Rule held = PackageRule(app, release_.Archive(1), "hold", 1);
    held.after = 200000;
    held.seconds = 60;
    // Once the link is gone nothing of the package arrives.
    const Rule gone = PackageRule(app, release_.Archive(1), "reset", -1);
    Offer(release_, {held, gone});
    Start();
    const uint64_t mark = sim_.Mark();
    const size_t from = sim_.UnitLog().size();
    ASSERT_TRUE(wifi_e2e::AskForUpdate(sim_));
    const std::string partial = std::string(OVRA_CACHE_DIR) + "pkg_voice.tar.gz";
    const auto end = std::chrono::steady_clock::now() + kUpdateWait;
    while (!std::filesystem::exists(partial) || std::filesystem::file_size(partial) < 200000) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the download did not begin";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(wifi_e2e::DisconnectWifi(sim_));
    const auto error = e2e::WaitForErrorRecord(sim_, from, kUpdateWait);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->command, 1805u);
    EXPECT_EQ(error->result, 16u);
    EXPECT_EQ(error->phase, 1u);
    ASSERT_TRUE(sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kErrorState), kWait, mark));
    EXPECT_EQ(wifi_e2e::CuProgress(sim_, mark).back(), 100);
    ASSERT_NE(e2e::WaitForLog(sim_, "qelOnEntry of sIdle +", error->end), std::string::npos);
    const uint64_t kept = std::filesystem::file_size(partial);
    EXPECT_GE(kept, 200000u);

    // The link is back.
    Cloud().Script({BodyRule("{}")}, release_.Files());
    const size_t before = Cloud().Requests().size();
    const uint64_t again = sim_.Mark();
    ASSERT_TRUE(wifi_e2e::ConnectWifi(sim_));
    ASSERT_TRUE(sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                             kUpdateWait, again))
        << "the update did not go on";
    const std::vector<Request> gets = PackageGets(before);
    ASSERT_EQ(gets.size(), 1u) << "only the cut package is downloaded again";
    EXPECT_EQ(gets[0].target, app);
    EXPECT_EQ(gets[0].Header("Range"), "bytes=" + std::to_string(kept) + "-");
    const auto booted = sim_.WaitFor(Event("reboot"), kWait, again);
    ASSERT_TRUE(booted);
    std::string why;
    ASSERT_TRUE(wifi_e2e::WaitCloudUnitReady(sim_, sim_.UnitLog().size() / 2, &why)) << why;
    ExpectInstalled(release_, 'B');
}

struct DownloadFault {
    const char* name;
    const char* fault;
    int status;
    unsigned code;  // the 1805's result
};

void PrintTo(const DownloadFault& f, std::ostream* os) {
    *os << f.name;
}

class WifiDownloadFaults : public WifiUpdateE2E,
                           public ::testing::WithParamInterface<DownloadFault> {};

// Each fault of the server during a package's download ends with its code;
// the same update goes through at the next request.
TEST_P(WifiDownloadFaults, EndWithTheirCodeAndAGoodUpdateFollows) {
    const DownloadFault& f = GetParam();
    ASSERT_TRUE(release_.Make(factory_, 300000));
    const std::string path = release_.ServedPath(1);
    Rule bad = PackageRule(path, release_.Archive(1), f.fault, -1);
    bad.status = f.status;
    bad.after = 100000;
    bad.seconds = 30;
    if (std::string(f.fault) == "drip") {
        bad.rate = 2;  // below the unit's lowest speed
    }
    if (f.status != 0) {
        bad.serve.clear();
        bad.body = "refused";
    }
    std::vector<Rule> faults = {bad};
    if (std::string(f.name) == "range_ignored") {
        // A partial file first, then a server that sends the whole file to the resume.
        Rule cut = PackageRule(path, release_.Archive(1), "reset", 1);
        cut.after = 100000;
        faults.insert(faults.begin(), cut);
    }
    Offer(release_, faults);
    Start();
    const uint64_t mark = sim_.Mark();
    const size_t from = sim_.UnitLog().size();
    ASSERT_TRUE(wifi_e2e::AskForUpdate(sim_));
    if (f.code == 0) {
        // The resume starts the package again from its first byte: the whole
        // file, not a second copy behind the first bytes.
        ASSERT_TRUE(
            sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                         kUpdateWait, mark));
        const auto booted = sim_.WaitFor(Event("reboot"), kWait, mark);
        ASSERT_TRUE(booted);
        std::string why;
        ASSERT_TRUE(wifi_e2e::WaitCloudUnitReady(sim_, sim_.UnitLog().size() / 2, &why)) << why;
        ExpectInstalled(release_, 'B');
        return;
    }
    const auto error = e2e::WaitForErrorRecord(sim_, from, kUpdateWait);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->command, 1805u);
    EXPECT_EQ(error->result, f.code);
    EXPECT_EQ(error->phase, 1u);
    ASSERT_NE(e2e::WaitForLog(sim_, "qelOnEntry of sIdle +", error->end), std::string::npos);
    // No error page became part of the package.
    const std::string partial = std::string(OVRA_CACHE_DIR) + "pkg_voice.tar.gz";
    if (qel_test::Exists(partial)) {
        const std::string whole = qel_test::ReadFile(release_.Archive(1));
        const std::string got = qel_test::ReadFile(partial);
        EXPECT_EQ(whole.compare(0, got.size(), got), 0) << "the partial file is not a prefix";
    }

    // The server mended: the update goes through to the new software.
    Cloud().Script({BodyRule("{}")}, release_.Files());
    const uint64_t again = sim_.Mark();
    ASSERT_TRUE(wifi_e2e::AskForUpdate(sim_));
    ASSERT_TRUE(sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                             kUpdateWait, again));
    const auto booted = sim_.WaitFor(Event("reboot"), kWait, again);
    ASSERT_TRUE(booted);
    const size_t logAt = sim_.UnitLog().size();
    std::string why;
    ASSERT_TRUE(wifi_e2e::WaitCloudUnitReady(sim_, logAt / 2, &why)) << why;
    ExpectInstalled(release_, 'B');
}

INSTANTIATE_TEST_SUITE_P(Cloud, WifiDownloadFaults,
                         ::testing::Values(DownloadFault{"reset", "reset", 0, 16},
                                           DownloadFault{"stall", "stall", 0, 16},
                                           DownloadFault{"drip", "drip", 0, 16},
                                           DownloadFault{"server_error", "", 500, 16},
                                           DownloadFault{"range_416", "", 416, 16},
                                           DownloadFault{"range_ignored", "ignore_range", 0, 0}),
                         [](const ::testing::TestParamInfo<DownloadFault>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
