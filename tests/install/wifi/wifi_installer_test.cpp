// The Wi-Fi installer against the fake cloud: sizes by HEAD before anything is
// downloaded, downloads with the consumer-update progress and a status message
// each (decoded independently), the provisioning's HMI messages, a failed
// download, a pause and the resume from the partial file, a last package already
// in the cache, a status post that fails, a directive offered again, and the Open
// values a Wi-Fi manifest may hold.
#include "install/wifi/wifi_installer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "consumer_update/cloud/cloud_url.h"
#include "consumer_update/http/download_stop.h"
#include "consumer_update/http/post_queue.h"
#include "frame/ovra_config.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "install/installer_result.h"
#include "install/manifest/lst_parse_entry.h"
#include "install/sequence/install_protocol.h"
#include "platform/kxlog.h"
#include "platform/mc_inbox.h"
#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"
#include "tests/platform/unitroot_support.h"
#include "tests/vehicle_log/upload_check_support.h"
#include "tools/cloud/fake_cloud.h"
#include "vehicle_data/ovra_dps.h"

namespace {

namespace fs = std::filesystem;
using qel_test::ReadFile;
using quarv_cloud::Request;
using quarv_cloud::Rule;

constexpr const char* kStatusPath = "/lumo/consumerupdate";
const std::string kCache = OVRA_CACHE_DIR;
constexpr uint32_t kCuProgress = 0xD1;

// `size` bytes that differ by `seed`.
std::string Bytes(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Seeds that differ modulo 251 give a different byte at every position: byte 0 is 1 for
        // seed 1 and 2 for seed 2. A package stored under another's name therefore fails the
        // comparison.
        s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed)) % 251);
    }
    return s;
}

// Each pop gets a new limit of 200 ms, so the call ends after a silence of that length. Messages
// are consumed: a test that wants two facts from one run must keep the returned list.
std::vector<qel::Message> Drain(qel::Inbox& inbox) {
    std::vector<qel::Message> out;
    qel::Message m;
    while (inbox.PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(200), &m)) {
        out.push_back(m);
    }
    return out;
}

// Runs a real OVRA_WiFiInstaller on the global installer data, with a fake cloud as server and
// inboxes in place of the HMI and the manager. Tests call Release to publish packages and parse
// their manifest, then drive wifi_ and compare cache, requests and messages.
class WifiInstallerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        install_test::MakeUnitFolders();
        records_ = std::make_unique<install_test::PersistedRecords>();
        for (uint32_t item = 1; item <= 7; ++item) {
            const std::string key = Bytes(16, static_cast<int>(item));
            ASSERT_EQ(ovra_dps_write_item(item, reinterpret_cast<const uint8_t*>(key.data()), 16),
                      0);
        }
        ASSERT_EQ(
            ovra_dps_write_item(DPS_ITEM_ESN, reinterpret_cast<const uint8_t*>("ESN00042"), 8), 0);
        saved_ = Obj_ovra_lumoonfig;
        config_ = OVRA_Config();
        // A fault ends an attempt within a second or two.
        config_.net_download_low_speed_time = 1;
        config_.net_download_low_speed_limit = 100;
        Obj_ovra_lumoonfig = &config_;
        cloud_ = std::make_unique<quarv_cloud::FakeCloud>();
        OVRA_SetConsumerUpdateUrl(cloud_->Url(kStatusPath));
        eQelStatus st = 0;
        hmi_ = qel::Inbox::Open("HMI_MID", &st);
        manager_ = qel::Inbox::Open(OVRA_MANAGER_THREAD, &st);
        ASSERT_NE(hmi_, nullptr);
        ASSERT_NE(manager_, nullptr);
        // The flag is global, so a stop left by an earlier test would otherwise reach this one.
        bStopDownload = false;
    }
    // config_ dies with the fixture, so the global pointer must stop pointing at it here.
    void TearDown() override { Obj_ovra_lumoonfig = saved_; }

    // Packages a, b, ... of `sizes` bytes served at "/pkg/<name>.tar.gz"; the
    // manifest of `type` naming them, parsed for a fresh update.
    void Release(uint32_t type, const std::vector<size_t>& sizes, const std::string& options = "",
                 const std::vector<Rule>& rules = {}) {
        std::string manifest = "[LUMOGen3.0_ALL]\n";
        files_.clear();
        names_.clear();
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = std::string(1, static_cast<char>('a' + i)) + ".tar.gz";
            names_.push_back(name);
            // Each entry pairs the path asked for with the file on disk that answers it. The seed
            // is i + 1, so the packages differ in content even at equal size.
            files_.emplace_back("/pkg/" + name,
                                dir_.Write(name, Bytes(sizes[i], static_cast<int>(i) + 1)));
            manifest += "Open" + std::to_string(i + 1) + " = " + cloud_->Url("/pkg/" + name) + "\n";
        }
        if (!options.empty()) {
            manifest += "Options = " + options + "\n";
        }
        cloud_->Script(rules, files_);
        const std::string path =
            kCache + (type == OVRA_UPDATE_WIFI_PROVISIONING ? "Prov_BOM.lst" : "CU_BOM.lst");
        qel_test::WriteFile(path, manifest);
        // Must come before the parse, because it resets the installer data that the parse fills.
        Fresh(type);
        ASSERT_EQ(OVRA_ParseLSTFile(&wifi_), 0);
    }
    // Clears the persisted data in memory and writes it out, so a later round of a loop doesn't
    // inherit copied flags or failure marks. Initialize returns the object itself on success.
    void Fresh(uint32_t type) {
        install_test::ResetInstallerData(type);
        *Obj_PersistData = OVRA_PersistData();
        ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
        ASSERT_EQ(wifi_.Initialize(static_cast<int>(type)), &wifi_);
    }
    std::string Cached(size_t i) const { return kCache + names_[i]; }
    std::string Served(size_t i) const { return ReadFile(files_[i].second); }

    // The requests as "METHOD path", in the order they came.
    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        for (const Request& r : cloud_->Requests()) {
            out.push_back(r.method + " " + r.target.substr(r.target.find('/', 0)));
        }
        return out;
    }
    // The consumer-update percentages the HMI was shown.
    std::vector<int> CuProgress(const std::vector<qel::Message>& hmi) const {
        std::vector<int> out;
        for (const qel::Message& m : hmi) {
            if (m.command == kCuProgress && m.data.size() == 1) {
                out.push_back(m.data[0]);
            }
        }
        return out;
    }
    // Restarts the records before reading, so the flags are those that outlive a restart. With a
    // copied and b and c not, the result is "100"; n must not exceed the length of pkg_copied.
    std::string PersistedCopied(int n) {
        records_->Restart();
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += std::to_string(Obj_PersistData->pkg_copied[i]);
        }
        return out;
    }

    // Declared first and so destroyed last: the cloud serves files from this folder and goes
    // before it.
    qel_test::TempDir dir_;
    std::unique_ptr<install_test::PersistedRecords> records_;
    std::unique_ptr<quarv_cloud::FakeCloud> cloud_;
    std::unique_ptr<qel::Inbox> hmi_;
    std::unique_ptr<qel::Inbox> manager_;
    OVRA_Config config_;
    OVRA_Config* saved_ = nullptr;
    quarv_cloud::HeaderList files_;
    std::vector<std::string> names_;
    OVRA_WiFiInstaller wifi_;
};

Rule StatusTaken() {
    Rule r;
    r.method = "POST";
    r.path = kStatusPath;
    r.body = "{}";
    return r;
}

TEST_F(WifiInstallerTest, EveryPackageIsSizedFirstThenDownloadedWithProgressAndAStatusMessage) {
    Release(OVRA_UPDATE_WIFI_CONSUMER, {30000, 70000, 5000}, "", {StatusTaken()});
    ASSERT_EQ(wifi_.validate_available_space(), 0);
    ASSERT_EQ(wifi_.DownloadPackages(), 0);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadFile(Cached(i)), Served(i)) << names_[i];
    }
    // The three HEADs come from the space check, made before DownloadPackages starts. After that
    // each POST precedes its GET, so a status message announces a download rather than reporting
    // its end.
    EXPECT_EQ(Requests(), (std::vector<std::string>{
                              "HEAD /pkg/a.tar.gz", "HEAD /pkg/b.tar.gz", "HEAD /pkg/c.tar.gz",
                              std::string("POST ") + kStatusPath, "GET /pkg/a.tar.gz",
                              std::string("POST ") + kStatusPath, "GET /pkg/b.tar.gz",
                              std::string("POST ") + kStatusPath, "GET /pkg/c.tar.gz"}));
    // Each status message, decoded without the unit's codec: the download start.
    uint32_t lastId = 0;
    for (const Request& r : cloud_->Requests()) {
        if (r.method != "POST") {
            continue;
        }
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        vlog_test::UploadFields f;
        ASSERT_TRUE(vlog_test::DecodeUpload(dir_.Write("status", r.body), &f)) << f.problem;
        EXPECT_EQ(f.service, 4);
        EXPECT_EQ(f.command, 6);
        EXPECT_EQ(f.esn, "ESN00042");
        const nlohmann::json status = nlohmann::json::parse(f.payload);
        EXPECT_EQ(status, nlohmann::json::parse(R"({"type":0,"id":1,"value":20})"));
        EXPECT_GT(f.moduleId, lastId) << "status messages carry rising ids";
        lastId = f.moduleId;
    }
    // The values fit i * 50 / 3 rounded down for i = 0, 1, 2: 0, 16, 33. The list ends at 33, as
    // no message follows the last download.
    EXPECT_EQ(CuProgress(Drain(*hmi_)), (std::vector<int>{0, 16, 33}));
    EXPECT_EQ(PersistedCopied(3), "111");
    EXPECT_EQ(OVRA_Installer::GetDataObj()->timing->copied_count, 3);
}

TEST_F(WifiInstallerTest, AProvisioningShowsEachDownloadOnTheHmiUnlessSilent) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "shown");
        for (const std::string& f : {kCache + "a.tar.gz", kCache + "b.tar.gz"}) {
            // Both rounds use the same names. Left in the cache, the first round's files would
            // spare the silent round its downloads, and the check for no messages would pass
            // without testing anything.
            fs::remove(f);
        }
        Release(OVRA_UPDATE_WIFI_PROVISIONING, {2000, 3000}, silent ? "SilentInstall" : "");
        ASSERT_EQ(wifi_.validate_available_space(), 0);
        ASSERT_EQ(wifi_.DownloadPackages(), 0);
        std::vector<std::vector<uint8_t>> shown;
        for (const qel::Message& m : Drain(*hmi_)) {
            if (m.command == OVRA_MSG_WIFI_PROV_PROGRESS) {
                shown.push_back(m.data);
            }
        }
        if (silent) {
            EXPECT_TRUE(shown.empty());
        } else {
            // The second byte counts the packages from 1 and the third stays at their number, 2,
            // so the list shows one message for each download, in order.
            EXPECT_EQ(shown, (std::vector<std::vector<uint8_t>>{{0, 1, 2}, {0, 2, 2}}));
        }
        // A provisioning reports nothing to the cloud.
        for (const std::string& r : Requests()) {
            EXPECT_EQ(r.rfind("POST", 0), std::string::npos) << r;
        }
    }
}

TEST_F(WifiInstallerTest, AFailedDownloadKeepsWhatCameBeforeItAndEndsWithItsCode) {
    Rule missing;
    missing.method = "GET";
    missing.path = "/pkg/b.tar.gz";
    missing.status = 404;
    missing.body = "not here";
    for (uint32_t type : {OVRA_UPDATE_WIFI_CONSUMER, OVRA_UPDATE_WIFI_PROVISIONING}) {
        SCOPED_TRACE(type);
        for (const char* f : {"a.tar.gz", "b.tar.gz", "c.tar.gz"}) {
            fs::remove(kCache + f);
        }
        Release(type, {4000, 4000, 4000}, "", {missing});
        eQelStatus st = 0;
        auto diag = qel::Inbox::Open("VS_DiagService", &st);
        ASSERT_NE(diag, nullptr);
        ASSERT_EQ(wifi_.validate_available_space(), 0);
        EXPECT_EQ(wifi_.DownloadPackages(), WIFI_DOWNLOAD_FAILED);
        EXPECT_EQ(ReadFile(Cached(0)), Served(0));
        EXPECT_FALSE(qel_test::Exists(Cached(2)));
        // a is stored, b gets the 404 and ends the run, c isn't fetched. PersistedCopied restarts
        // the records, so the two session fields checked next are read after the restart as well.
        EXPECT_EQ(PersistedCopied(3), "100");
        EXPECT_EQ(Obj_PersistData->ObjSessionStatus.Pckg_No_Resume_Download, 1u);
        EXPECT_EQ(Obj_PersistData->ObjSessionStatus.Binary_Download_Failure, 1);
        const std::vector<qel::Message> hmi = Drain(*hmi_);
        // The bar ends at 100 in both modes although the run failed. back() needs at least one
        // progress message in the list.
        EXPECT_EQ(CuProgress(hmi).back(), 100);
        const bool provisioning = type == OVRA_UPDATE_WIFI_PROVISIONING;
        bool failShown = false;
        for (const qel::Message& m : hmi) {
            failShown |= m.command == OVRA_MSG_WIFI_PROV_DOWNLOAD_FAIL;
        }
        EXPECT_EQ(failShown, provisioning);
        // The provisioning's trouble code 7.
        const std::vector<qel::Message> dtc = Drain(*diag);
        ASSERT_EQ(dtc.size(), provisioning ? 1u : 0u);
        if (provisioning) {
            uint32_t words[2] = {};
            // The size is asserted first because memcpy reads eight bytes whatever the message
            // holds. The copy also avoids reading 32-bit words from a byte buffer that may be
            // unaligned.
            ASSERT_EQ(dtc[0].data.size(), sizeof(words));
            std::memcpy(words, dtc[0].data.data(), sizeof(words));
            EXPECT_EQ(words[0], 7u);
            EXPECT_EQ(words[1], 1u);
        }
    }
}

// The manager's pause ends the running download (30); a pause asked for while
// nothing downloads belongs to no later request; the next request resumes the
// package from the bytes in the cache.
TEST_F(WifiInstallerTest, APauseEndsTheDownloadAndTheNextRequestResumesFromTheCache) {
    Rule held;
    held.method = "GET";
    held.path = "/pkg/a.tar.gz";
    // The fault applies once: the first GET stalls after 100000 bytes, and the resuming GET gets
    // through. The 60-second hold is longer than the 20 seconds allowed for the stop below, so a
    // run that ends in time was ended by StopDownload and not by the server letting go.
    held.times = 1;
    held.fault = "hold";
    held.after = 100000;
    held.seconds = 60;
    Release(OVRA_UPDATE_WIFI_CONSUMER, {400000}, "", {held});
    // The file's path is known only after Release has written it, so the rule is completed and
    // scripted a second time.
    held.serve = files_[0].second;
    cloud_->Script({held}, files_);
    // SetUp's limit of one second could end the stalled transfer as too slow before the pause
    // comes; 120 seconds outlasts the hold.
    config_.net_download_low_speed_time = 120;
    ASSERT_EQ(wifi_.validate_available_space(), 0);
    auto run = std::async(std::launch::async, [this] { return wifi_.DownloadPackages(); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // exists is tested first because file_size throws for a file that isn't there yet. The stop is
    // sent only once bytes are in the cache, since otherwise there would be nothing to resume.
    while (!fs::exists(Cached(0)) || fs::file_size(Cached(0)) < 100000) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the download did not begin";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    StopDownload();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(run.get(), WIFI_DOWNLOAD_PAUSED);
    EXPECT_FALSE(bStopDownload) << "the stop is spent";
    // Read after the run has ended, when the file no longer grows; the resumed request must start
    // at exactly this offset.
    const uint64_t partial = fs::file_size(Cached(0));
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.Binary_Download_Failure, 1);

    // A pause that reaches no download: the manager left the download state.
    StopDownload();
    const size_t before = cloud_->Requests().size();
    // The second stop is asked for before this call, yet both calls must return 0: a stop counts
    // only for the download it interrupts.
    ASSERT_EQ(wifi_.PreDownloadMediumSpecific(), 0);
    ASSERT_EQ(wifi_.DownloadPackages(), 0);
    EXPECT_EQ(ReadFile(Cached(0)), Served(0));
    const std::vector<Request> requests = cloud_->Requests();
    ASSERT_GT(requests.size(), before);
    // With 100000 bytes in the cache the header reads "bytes=100000-": the bytes held are 0 to
    // 99999, so nothing is fetched twice or left out.
    EXPECT_EQ(requests.back().Header("Range"), "bytes=" + std::to_string(partial) + "-");
}

TEST_F(WifiInstallerTest, AnAnnouncedSizeCountsAndASizeTheServerDoesNotTellFailsTheCheck) {
    Rule noLength;
    noLength.method = "HEAD";
    noLength.path = "/pkg/b.tar.gz";
    noLength.fault = "no_length";
    Release(OVRA_UPDATE_WIFI_CONSUMER, {1000, 2000}, "", {noLength});
    noLength.serve = files_[1].second;
    cloud_->Script({noLength}, files_);
    qel::LogCapture log;
    // One package without a size fails the whole check, though a's 1000 bytes are known: a sum
    // with a gap in it says nothing about the space needed.
    EXPECT_EQ(wifi_.validate_available_space(), MEM_NOSPACE_TO_COPY);
    EXPECT_TRUE(log.Contains("SWHOOK:: The server names no size for"));
    EXPECT_EQ(wifi_.GetSizeofPkgsToBeInstalled(cloud_->Url("/pkg/b.tar.gz").c_str()), 0u);

    // A refused size request counts nothing; the sizes told are summed.
    Rule refused = noLength;
    refused.fault.clear();
    refused.serve.clear();
    refused.status = 500;
    refused.body = "oops";
    cloud_->Script({refused}, files_);
    qel::LogCapture sum;
    EXPECT_EQ(wifi_.validate_available_space(), 0);
    // 1000 for a and nothing for the refused b. A refusal lets the check pass, whereas a reply
    // without a length fails it.
    EXPECT_TRUE(sum.Contains("Size of min_space_required  is 1000"));
    EXPECT_EQ(wifi_.GetSizeofPkgsToBeInstalled(cloud_->Url("/pkg/a.tar.gz").c_str()), 1000u);
}

// Every package in the cache already: the run ends at the last one with the
// flushes that make the stored flags' files durable, and downloads nothing.
TEST_F(WifiInstallerTest, ALastPackageAlreadyCachedEndsTheRunWithTheFlushes) {
    Release(OVRA_UPDATE_WIFI_CONSUMER, {3000, 3000});
    ASSERT_EQ(wifi_.DownloadPackages(), 0);
    // Request count, inbox and flush counter all hold traces of the first run, so each is noted or
    // emptied before the second.
    const size_t before = cloud_->Requests().size();
    (void)Drain(*hmi_);
    const int flushes = install_test::g_flushes;
    EXPECT_EQ(wifi_.DownloadPackages(), 0);
    EXPECT_GE(install_test::g_flushes - flushes, 2);
    EXPECT_EQ(cloud_->Requests().size(), before) << "nothing is downloaded or posted";
    EXPECT_TRUE(CuProgress(Drain(*hmi_)).empty());
}

// A status post that fails is one attempt on the installation's thread: the
// download goes on at once, and the post waits for the queue's later attempts.
TEST_F(WifiInstallerTest, AStatusPostThatFailsDoesNotHoldUpTheDownload) {
    Rule broken;
    broken.method = "POST";
    broken.path = kStatusPath;
    broken.fault = "reset";
    broken.after = 0;
    broken.body = "{}";
    Release(OVRA_UPDATE_WIFI_CONSUMER, {3000}, "", {broken});
    ASSERT_EQ(wifi_.DownloadPackages(), 0);
    // A second attempt on this thread would show as another POST before the GET. No HEAD appears
    // because the space check isn't called here.
    EXPECT_EQ(Requests(),
              (std::vector<std::string>{std::string("POST ") + kStatusPath, "GET /pkg/a.tar.gz"}));
    EXPECT_EQ(lumo3::PostQueue::Instance().Waiting(), 1u) << "the post is tried again later";
    EXPECT_EQ(ReadFile(Cached(0)), Served(0));
}

// The cloud offers the directive whose installation completed: nothing is
// downloaded, the manager hears 1810 and the directive is kept as processed.
TEST_F(WifiInstallerTest, TheProcessedDirectiveOfferedAgainIsNotDownloaded) {
    Release(OVRA_UPDATE_WIFI_CONSUMER, {3000});
    // Three things together make the directive a processed one: the status flag, a session mode
    // that matches the update, and no download failure on record, which Fresh has left cleared.
    ObjInstall_session->install_status_flag = 1;
    ObjInstall_session->update_mode = OVRA_MODE_WIFI_CONSUMER;
    EXPECT_EQ(wifi_.PreDownloadMediumSpecific(), -2);
    EXPECT_TRUE(Requests().empty());
    EXPECT_FALSE(qel_test::Exists(kCache + "CU_BOM.lst"));
    EXPECT_TRUE(qel_test::Exists(kCache + "CU_BOM.lst.old"));
    const std::vector<qel::Message> answers = Drain(*manager_);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].command, static_cast<uint32_t>(EOVRA_Manager_LSTAlreadyProcessed));

    // A download cut before is no processed directive, nor another update's record.
    for (auto [mode, failure] : {std::pair<uint32_t, uint8_t>{OVRA_MODE_WIFI_CONSUMER, 1},
                                 std::pair<uint32_t, uint8_t>{OVRA_MODE_USB, 0}}) {
        // The first part moved the manifest away, so it is written anew. The failure mark is set
        // after this call because Fresh wipes the persisted data.
        Release(OVRA_UPDATE_WIFI_CONSUMER, {3000});
        ObjInstall_session->install_status_flag = 1;
        ObjInstall_session->update_mode = mode;
        Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = failure;
        EXPECT_EQ(wifi_.PreDownloadMediumSpecific(), 0) << mode;
        EXPECT_TRUE(qel_test::Exists(kCache + "CU_BOM.lst"));
    }
}

struct OpenCase {
    const char* open;
    bool url;          // taken in a Wi-Fi manifest
    bool path;         // taken in a stick's manifest
    // Left empty where url is false; the test doesn't read it then.
    const char* name;  // the package's file name in a Wi-Fi manifest
};

TEST_F(WifiInstallerTest, AWifiManifestNamesUrlsAStickManifestPaths) {
    // The name is the last part of the path before any query: "/a/b/app.tar.gz?sig=..." gives
    // app.tar.gz, "/get?file=app.tar.gz" gives get. %2e%2e and %2F stand for ".." and "/" and are
    // refused in a path, while %2F inside a query is taken. Port 99999 lies above the highest
    // port, 65535, so that line fails as a URL yet passes as a path.
    const OpenCase cases[] = {
        {"http://cdn.example/pkg/app.tar.gz", true, true, "app.tar.gz"},
        {"https://cdn.example:8443/a/b/app.tar.gz?sig=ab%2Fcd&exp=17", true, false, "app.tar.gz"},
        {"http://10.0.0.7/get?file=app.tar.gz", true, false, "get"},
        {"http://cdn.example/pkg/../etc/passwd", false, false, ""},
        {"http://cdn.example/pkg/%2e%2e/app.tar.gz", false, false, ""},
        {"http://cdn.example/pkg/a%2Fb.tar.gz", false, false, ""},
        {"ftp://cdn.example/app.tar.gz", false, true, ""},
        {"file:///etc/passwd", false, false, ""},
        {"http://user@cdn.example/app.tar.gz", false, false, ""},
        {"http://cdn.example/app tar.gz", false, false, ""},
        {"http://cdn.example/app.tar.gz#frag", false, false, ""},
        {"http://cdn.example/100%.tar.gz", false, false, ""},
        {"http://cdn.example:99999/app.tar.gz", false, true, ""},
        {"http://cdn.example", false, true, ""},
        {"Halvo/app.tar.gz", false, true, ""},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.open);
        for (uint32_t type : {OVRA_UPDATE_WIFI_CONSUMER, OVRA_UPDATE_USB}) {
            const bool wifi = type == OVRA_UPDATE_WIFI_CONSUMER;
            const std::string path =
                wifi ? kCache + "CU_BOM.lst" : std::string("/fs/usb0/install.lst");
            qel_test::WriteFile(path, std::string("[LUMOGen3.0_ALL]\nOpen1 = ") + c.open + "\n");
            if (wifi) {
                Fresh(type);
            } else {
                install_test::ResetInstallerData(type);
            }
            install_test::SetUsbMountPoint("/fs/usb0/");
            InstallerData& data = *OVRA_Installer::GetDataObj();
            OVRA_Lst* lst = data.get_lstObj_pointer();
            lst->Reset_Lst_Sections();
            lst->open_rule = wifi ? OVRA_LstOpenRule::kUrl : OVRA_LstOpenRule::kPath;
            const bool taken = lst->OVRA_ParseAllSections(path) == LST_OK;
            EXPECT_EQ(taken, wifi ? c.url : c.path) << (wifi ? "Wi-Fi" : "stick");
            if (wifi && c.url) {
                // Parses again through the installer, which fills packagename and copy_to_cache; a
                // query in the URL must not reach the name of the cached file.
                ASSERT_EQ(OVRA_ParseLSTFile(&wifi_), 0);
                EXPECT_EQ(data.packagename[0], c.name);
                EXPECT_EQ(data.copy_to_cache[0], kCache + c.name);
            }
        }
    }
}

}  // namespace
