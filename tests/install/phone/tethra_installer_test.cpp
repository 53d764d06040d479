// The phone-link installer on "InstallThread" with the main thread's chunk
// handler: the phone's part is played by the test, which writes the chunks into
// the cache and reports them (186). Each package is asked for once from the
// bytes the cache holds, the download ends with the records of any other
// download, and a pause or the phone's loss ends it so that the next download
// goes on from the cache.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "consumer_update/phone/phone_handlers.h"
#include "consumer_update/phone/phone_link.h"
#include "consumer_update/phone/phone_protocol.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "install/installer_result.h"
#include "install/phone/tethra_installer.h"
#include "install/sequence/install_protocol.h"
#include "install/sequence/installer.h"
#include "platform/kxlog.h"
#include "platform/mc_inbox.h"
#include "platform/qel_framework.h"
#include "tests/common/test_bytes.h"
#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"
#include "vehicle_data/ovra_dps.h"

namespace {

using qel_test::Words;

constexpr uint32_t kApp = 7;
constexpr const char* kBom = "/fs/images/ovra_cache/CU_BOM.lst";
constexpr const char* kSource = "http://127.0.0.1:9/pkg/";
const char* const kNames[] = {"a.tar.gz", "b.tar.gz", "c.tar.gz"};
const size_t kSizes[] = {5000, 12000, 700};

std::string Bom() {
    std::string text = "[LUMOGen3.0_ALL]\n";
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        text += "Item" + n + " = P" + n + "\nOpen" + n + " = " + kSource + kNames[i] + "\n";
    }
    return text;
}

std::string CachePath(int i) {
    return std::string(OVRA_CACHE_DIR) + kNames[i];
}

// 143 as the phone reads it.
struct Request {
    uint32_t total = 0, remaining = 0, offset = 0, app = 0;
    std::string name, source;
};

Request ReadRequest(const qel::Message& m) {
    Request r;
    EXPECT_EQ(m.command, 143u);
    EXPECT_EQ(m.source, "USBUPDT_MID");
    EXPECT_EQ(m.data.size(), 624u);
    if (m.data.size() != 624u) {
        return r;
    }
    std::memcpy(&r.total, m.data.data(), 4);
    std::memcpy(&r.remaining, m.data.data() + 4, 4);
    std::memcpy(&r.offset, m.data.data() + 8, 4);
    std::memcpy(&r.app, m.data.data() + 12, 4);
    const char* text = reinterpret_cast<const char*>(m.data.data());
    r.name.assign(text + 16, strnlen(text + 16, 256));
    r.source.assign(text + 272, strnlen(text + 272, 350));
    return r;
}

class TethraInstaller : public ::testing::Test {
  protected:
    void SetUp() override {
        install_test::MakeUnitFolders();
        for (uint32_t item = 1; item <= 7; ++item) {
            uint8_t key[16] = {static_cast<uint8_t>(item)};
            ASSERT_EQ(ovra_dps_write_item(item, key, sizeof(key)), 0);
        }
        qel_test::WriteFile(kBom, Bom());
        OvraAppID = kApp;
        eQelStatus st = 0;
        phone_ = qel::Inbox::Open(kOvraTethraService, &st);
        ASSERT_NE(phone_, nullptr);
        records_.Main().Run([](void* h) {
            QelAttachCallbackToDispatcher(h, kOvraTethraService,
                                          TETHRA_BINARY_PKG_AVAILABILITY_TO_OVRA,
                                          &OVRA_Tethra_BinaryPackageAvilable);
        });
        thread_ = std::make_unique<install_test::InstallThreadRun>(records_);
    }
    void TearDown() override { thread_.reset(); }

    void Download() {
        thread_->Send("OvraMgrThread", EOVRA_Manager_DownloadRequest, Words({3, 10}));
    }
    // The next package request of the installer.
    Request Asked() {
        qel::Message m;
        if (!phone_->PopUntil(std::chrono::steady_clock::now() + std::chrono::seconds(5), &m)) {
            ADD_FAILURE() << "no request";
            return Request();
        }
        while (m.command == OVRA_TETHRA_CLOUD_MSG) {
            cloudFiles_.push_back(m);
            if (!phone_->PopUntil(std::chrono::steady_clock::now() + std::chrono::seconds(5), &m)) {
                ADD_FAILURE() << "no request";
                return Request();
            }
        }
        return ReadRequest(m);
    }
    // What else reached the phone: files for the cloud, requests.
    std::vector<qel::Message> PhoneGot() { return install_test::Drain(*phone_); }
    // The phone writes `bytes` more of package `i` and reports the chunk as it
    // reports one, with the total on the first chunk of a request.
    void Chunk(int i, size_t bytes, bool first) {
        std::string data = qel_test::ReadFile(CachePath(i));
        data.append(bytes, static_cast<char>('a' + i));
        qel_test::WriteFile(CachePath(i), data);
        std::vector<uint8_t> msg = Words(
            {static_cast<uint32_t>(bytes), first ? 0u : 1u, static_cast<uint32_t>(kSizes[i])});
        msg.resize(268, 0);
        std::memcpy(msg.data() + 12, kNames[i], std::strlen(kNames[i]));
        McHandle s = McOpenSender("USBUPDT_MID");
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(McSend(s, kOvraTethraService, TETHRA_BINARY_PKG_AVAILABILITY_TO_OVRA,
                         static_cast<uint32_t>(msg.size()), msg.data()),
                  0);
        McClose(s);
    }
    // The whole rest of package `i` in chunks of at most 4096 bytes.
    void Fetch(int i, size_t from = 0) {
        bool first = from == 0;
        for (size_t at = from; at < kSizes[i]; at += 4096) {
            Chunk(i, std::min<size_t>(4096, kSizes[i] - at), first);
            first = false;
        }
    }
    static std::vector<int> Copied() {
        return {Obj_PersistData->pkg_copied[0], Obj_PersistData->pkg_copied[1],
                Obj_PersistData->pkg_copied[2]};
    }

    install_test::PersistedRecords records_;
    std::unique_ptr<qel::Inbox> phone_;
    std::unique_ptr<install_test::InstallThreadRun> thread_;
    std::vector<qel::Message> cloudFiles_;
};

TEST_F(TethraInstaller, EachPackageIsAskedForOnceAndTheDownloadEndsAsAnyOther) {
    Download();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kNames[i]);
        const Request r = Asked();
        EXPECT_EQ(r.source, std::string(kSource) + kNames[i]);
        EXPECT_EQ(r.name, "Dummy_package.tar.gz");
        EXPECT_EQ(r.app, kApp);
        EXPECT_EQ(r.total, 0u);
        EXPECT_EQ(r.remaining, 0u);
        EXPECT_EQ(r.offset, 0u);
        Fetch(i);
    }
    const auto answers = thread_->Answers(std::chrono::seconds(5));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].command, EOVRA_Manager_DownloadSuccess);
    // Nothing more was asked for; "all packages received" went to the cloud through the phone.
    for (const auto& m : PhoneGot()) {
        ASSERT_EQ(m.command, OVRA_TETHRA_CLOUD_MSG);
        cloudFiles_.push_back(m);
    }
    ASSERT_FALSE(cloudFiles_.empty());
    EXPECT_EQ(cloudFiles_.back().data, [] {
        std::vector<uint8_t> d = Words({kApp});
        d.resize(260, 0);
        std::strcpy(reinterpret_cast<char*>(d.data()) + 4,
                    "/fs/images/ovra_cache/Ovra_base64_cloud_msg.txt");
        return d;
    }());
    // The records of a download that brought everything, as a restart reads them.
    records_.Restart();
    EXPECT_EQ(Copied(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(Obj_PersistData->Copy_to_cache_flag, 1);
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.Binary_Download_Failure, 0);
    EXPECT_EQ(Obj_PersistData->update_type, 3u);
}

TEST_F(TethraInstaller, APauseOrTheLossOfThePhoneEndsTheDownloadTheNextGoesOnFromTheCache) {
    Download();
    ASSERT_EQ(Asked().source, std::string(kSource) + kNames[0]);
    Chunk(0, 3000, true);
    g_PauseTimeoutReached = false;
    thread_->Send("USBUPDT_MID", EOVRA_Installer_DownloadPause, {1});
    auto answers = thread_->Answers(std::chrono::seconds(5));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].command, EOVRA_Manager_DownloadFail);
    EXPECT_EQ(answers[0].data, Words({TETHRA_DOWNLOAD_PAUSED, 1, 0}));
    EXPECT_TRUE(g_PauseTimeoutReached.load());
    records_.Restart();
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.Binary_Download_Failure, 1);
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.Pckg_No_Resume_Download, 0u);
    // What comes after the end belongs to no download: a chunk, another pause, the loss.
    Chunk(0, 1000, false);
    thread_->Send("USBUPDT_MID", EOVRA_Installer_DownloadPause, {0});
    thread_->Send("USBUPDT_MID", DOWNLOAD_MediumDisconnected);
    EXPECT_TRUE(thread_->Answers().empty());
    EXPECT_TRUE(PhoneGot().empty());
    EXPECT_EQ(Copied(), (std::vector<int>{0, 0, 0}));

    // The next download asks for the rest of the package it holds.
    Download();
    const Request rest = Asked();
    EXPECT_EQ(rest.source, std::string(kSource) + kNames[0]);
    EXPECT_EQ(rest.offset, 4000u) << "the bytes of the cache";
    EXPECT_EQ(rest.total, 5000u);
    EXPECT_EQ(rest.remaining, 1000u);
    Fetch(0, 4000);
    EXPECT_EQ(Asked().source, std::string(kSource) + kNames[1]);
    Chunk(1, 4096, true);
    g_PauseTimeoutReached = false;
    thread_->Send("USBUPDT_MID", DOWNLOAD_MediumDisconnected);
    answers = thread_->Answers(std::chrono::seconds(5));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data, Words({TETHRA_APP_LOST, 1, 0}));
    EXPECT_FALSE(g_PauseTimeoutReached.load());
    records_.Restart();
    EXPECT_EQ(Copied(), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(Obj_PersistData->Copy_to_cache_flag, 0);
}

// A package found whole in the cache whose copied flag was not stored (a power
// cut between its last chunk and its flag) is taken, and the scan goes on.
TEST_F(TethraInstaller, AWholeFileWithoutItsFlagIsTakenAndTheScanGoesOn) {
    qel_test::WriteFile(CachePath(0), std::string(kSizes[0], 'a'));
    Obj_PersistData->ObjSessionStatus.total = kSizes[0];
    Obj_PersistData->ObjSessionStatus.downloaded = kSizes[0];
    Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
    ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
    Download();
    const Request r = Asked();
    EXPECT_EQ(r.source, std::string(kSource) + kNames[1]);
    EXPECT_EQ(r.offset, 0u);
    EXPECT_EQ(r.total, 0u) << "a new package starts its counters afresh";
    records_.Restart();
    EXPECT_EQ(Copied(), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.total, 0u);
}

// Packages after the last one asked for that are revoked or installed already
// end the download as soon as the others are in.
TEST_F(TethraInstaller, RevokedOrInstalledPackagesAtTheEndDoNotHoldTheDownload) {
    const struct {
        const char* what;
        std::vector<std::string> revoked;
        int installed;  // index already installed, -1 none
        std::vector<int> fetched;
    } cases[] = {
        {"the last revoked", {"c"}, -1, {0, 1}},
        {"the last installed", {}, 2, {0, 1}},
        {"all but the first revoked", {"b", "c"}, -1, {0}},
        {"all revoked", {"a", "b", "c"}, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string revoke;
        for (const std::string& n : c.revoked) {
            revoke += n + "\n";
        }
        qel_test::WriteFile("/fs/rwdata/.Revoke/Ovra_Revoke.txt", revoke);
        for (int i = 0; i < 3; ++i) {
            std::filesystem::remove(CachePath(i));
        }
        *Obj_PersistData = OVRA_PersistData();
        if (c.installed >= 0) {
            Obj_PersistData->pkg_installed[c.installed] = 1;
        }
        ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
        Download();
        for (int i : c.fetched) {
            EXPECT_EQ(Asked().source, std::string(kSource) + kNames[i]);
            Fetch(i);
        }
        const auto answers = thread_->Answers(std::chrono::seconds(5));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].command, EOVRA_Manager_DownloadSuccess);
        for (const auto& m : PhoneGot()) {
            EXPECT_EQ(m.command, OVRA_TETHRA_CLOUD_MSG) << "nothing more asked for";
        }
    }
}

// A chunk report names the package in transfer; a report of another file
// marks nothing.
TEST_F(TethraInstaller, OnlyThePackageInTransferIsTakenWhole) {
    Download();
    ASSERT_EQ(Asked().source, std::string(kSource) + kNames[0]);
    // The phone writes another package whole and reports it.
    Obj_PersistData->ObjSessionStatus.total = kSizes[2];
    Chunk(2, kSizes[2], true);
    EXPECT_TRUE(PhoneGot().empty());
    EXPECT_EQ(Copied(), (std::vector<int>{0, 0, 0}));
    Fetch(0);
    EXPECT_EQ(Asked().source, std::string(kSource) + kNames[1]);
}

TEST(TethraInstallerManifest, TheTransactionOfThePhoneLinkNamesTheDirective) {
    install_test::MakeUnitFolders();
    install_test::PersistedRecords records;
    install_test::ResetInstallerData(OVRA_UPDATE_TETHRA);
    OVRA_TethraInstaller installer;
    InstallerData* data = OVRA_Installer::GetDataObj();
    std::string path;
    qel::LogCapture log;
    EXPECT_EQ(installer.ManifestfilePath(path), OVRA_ERROR);
    EXPECT_TRUE(log.Contains("LST File called /fs/images/ovra_cache/CU_BOM.lst does not Exist"));
    qel_test::WriteFile(kBom, Bom());
    const struct {
        uint32_t mode;
        const char* expected;
    } cases[] = {
        {OVRA_MODE_TETHRA, "/fs/images/ovra_cache/CU_BOM.lst.old"},
        {OVRA_MODE_WIFI_CONSUMER, ""},
        {OVRA_MODE_NONE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        data->manifest_path.clear();
        ObjTrans_session->update_mode = c.mode;
        std::strcpy(ObjTrans_session->path, "/fs/images/ovra_cache/CU_BOM.lst.old");
        path.clear();
        EXPECT_EQ(installer.ManifestfilePath(path), 0);
        EXPECT_EQ(path, kBom);
        EXPECT_EQ(data->manifest_path, c.expected);
    }
    EXPECT_EQ(installer.Initialize(OVRA_UPDATE_WIFI_CONSUMER), nullptr);
    EXPECT_EQ(installer.Initialize(OVRA_UPDATE_TETHRA), &installer);
    EXPECT_EQ(data->get_UpdateMode_type(), OVRA_MODE_TETHRA);
    EXPECT_EQ(Obj_PersistData->update_type, 3u);
}

}  // namespace
