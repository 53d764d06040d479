// USB updates and USB provisionings that "InstallThread" runs from a factory-made
// stick to its answers: a pop-up utility met in VHM mode, and the diagnostic
// trouble codes and provisioning flags that a provisioning leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_msg_ids.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_prov_flags.h"
#include "frame/util/ovra_cache_paths.h"
#include "install/installer_result.h"
#include "install/sequence/install_protocol.h"
#include "install/sequence/installer.h"
#include "install/sequence/post_installation.h"
#include "install/usb/usb_installer.h"
#include "platform/kxlog.h"
#include "platform/mc_inbox.h"
#include "platform/mmcfg.h"
#include "tests/common/image_store_mount.h"
#include "tests/common/test_files.h"
#include "tests/install/factory_package_support.h"
#include "tests/install/installer_support.h"
#include "tests/install/sequence_support.h"
#include "tests/install/version_check_support.h"
#include "tests/platform/qel_test_support.h"
#include "vehicle_data/diag_records.h"

namespace {

using qel_test::Exists;
using qel_test::ReadFile;

constexpr const char* kStick = "/fs/usb0/";
constexpr const char* kPopUpRan = "/tmp/popup_ran";
// Any section but a lone utility package: VHM mode is asked for before the copy.
const std::vector<uint32_t> kCopied = {EOVRA_Manager_StartVHM, EOVRA_Manager_DownloadSuccess};
// Long enough for a whole installation step of small packages.
constexpr std::chrono::seconds kStep(60);

using install_test::Words;

std::vector<uint32_t> Commands(const std::vector<qel::Message>& messages) {
    std::vector<uint32_t> out;
    for (const qel::Message& m : messages) {
        out.push_back(m.command);
    }
    return out;
}

// An image package of its own part number; `bad` names a factory bad kind.
std::string Image(const std::string& name, const std::string& bad = "") {
    std::string spec = R"({"name": ")" + name + R"(", "part_number": "QPN-)" + name +
                       R"(", "version": "1.0", "type": "Gracenotes")";
    if (!bad.empty()) {
        spec += R"(, "bad": [")" + bad + R"("])";
    }
    return spec + "}";
}

class UsbUpdateThread : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Post-installation waits before it reboots.
        ::setenv("QEL_TIME_SCALE", "0.001", 1);
        factory_ = new install_test::PackageFactory();
    }
    static void TearDownTestSuite() {
        delete factory_;
        factory_ = nullptr;
    }

    void SetUp() override {
        install_test::MakeUnitFolders();
        factory_->InstallBundles();
        ASSERT_TRUE(install_test::ResetUnit());
        install_test::SetUnitEsn(install_test::UnitEsn::kStored);
        install_test::SetUsbMountPoint(kStick);
        OVRA_Installer::m_bYetToActivate_flag = false;
        InstallerData::s_inVHMInstaller = false;
        g_eCallActive = 0;
        for (const char* name : {"HMI_MID", "PowerManager", "VS_DiagService"}) {
            eQelStatus st = 0;
            inboxes_.push_back(qel::Inbox::Open(name, &st));
            ASSERT_NE(inboxes_.back(), nullptr) << name;
        }
        thread_ = std::make_unique<install_test::InstallThreadRun>(records_);
    }
    void TearDown() override { thread_.reset(); }

    qel::Inbox& Hmi() { return *inboxes_[0]; }
    qel::Inbox& Power() { return *inboxes_[1]; }
    qel::Inbox& Diag() { return *inboxes_[2]; }

    // A new stick holding `manifest` with the packages (JSON) in the sections (JSON;
    // by default one ALL section of them all), on a unit that kept nothing of an
    // earlier update in its caches and records.
    void NewStick(const std::string& manifest, const std::vector<std::string>& packages,
                  const std::string& sections = "") {
        std::filesystem::remove_all(kStick);
        std::filesystem::create_directories(kStick);
        install_test::EmptyCaches();
        std::string spec = R"({"manifest": ")" + manifest + R"(", "packages": [)";
        for (size_t i = 0; i < packages.size(); ++i) {
            spec += (i == 0 ? "" : ", ") + packages[i];
        }
        spec += "]";
        if (!sections.empty()) {
            spec += R"(, "sections": [)" + sections + "]";
        }
        factory_->Stick(spec + "}", kStick);
        *Obj_PersistData = OVRA_PersistData();
        *ObjTrans_session = OVRA_TransSession();
        *ObjInstall_session = OVRA_InstallSession();
        for (uint32_t record :
             {PERSIST_SW_UPDATE, PERSIST_TRANSACTION_SESSION, PERSIST_INSTALL_SESSION}) {
            ASSERT_EQ(OVRA_Write_ImmPersist(record), 0);
        }
        // Nothing waits for activation either: the unit booted since.
        OVRA_Installer::m_bYetToActivate_flag = false;
        ASSERT_EQ(mmc_set_image_update(IMG_UPDATE_NOT_PENDING), 0);
        install_test::Drain(Diag());
    }

    // The manager's download request of `type`; the answers it got.
    std::vector<qel::Message> Download(uint32_t type) {
        thread_->Send(OVRA_MANAGER_THREAD, EOVRA_Manager_DownloadRequest,
                      Words({type, OVRA_PKG_KIND_NONE}));
        return thread_->Answers(kStep);
    }
    std::vector<qel::Message> Install() {
        thread_->Send(OVRA_MANAGER_THREAD, EOVRA_Manager_InstallRequest, {0});
        return thread_->Answers(kStep);
    }

    // Waits for the end of the post-installation that follows the answer to 1806:
    // the reboot request after a success; after a failure, the removal of the
    // package `name` from the install cache.
    void AwaitPostInstallation(bool success, const std::string& name = "") {
        if (!success) {
            const std::string cached = std::string(OVRA_INSTALL_CACHE_DIR) + name + ".tar.gz";
            EXPECT_TRUE(qeltest::WaitFor([&] { return !Exists(cached); }));
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + kStep;
        qel::Message m;
        while (Power().PopUntil(deadline, &m)) {
            if (m.command == CID_PM_COLD_REBOOT_REQ) {
                return;
            }
        }
        ADD_FAILURE() << "no reboot request";
    }

    // The DTC status requests that reached the diagnostic service, as {bit, state}.
    std::vector<std::vector<uint8_t>> DtcRequests() {
        std::vector<std::vector<uint8_t>> out;
        for (const qel::Message& m : install_test::Drain(Diag())) {
            if (m.command == VS_DIAG_SET_DTC_STATUS) {
                EXPECT_EQ(m.data.size(), sizeof(DiagDtcStatus));
                out.push_back(m.data);
            }
        }
        return out;
    }

    static install_test::PackageFactory* factory_;
    install_test::PersistedRecords records_;
    std::vector<std::unique_ptr<qel::Inbox>> inboxes_;
    std::unique_ptr<install_test::InstallThreadRun> thread_;
};

install_test::PackageFactory* UsbUpdateThread::factory_ = nullptr;

// The unit is in VHM mode when the installation reaches a pop-up utility: its
// script runs, the manager hears 1822 and nothing else, and the installation
// stops there with nothing settled, so that the next request runs the pop-up
// again and goes on with the rest.
TEST_F(UsbUpdateThread, PopUpUtilityInVhmModePausesTheInstallation) {
    NewStick("install.lst", {R"({"name": "popup", "part_number": "QPN-POPUP", "version": "1.0",
                  "type": "PopUpUtility", "pre_script": {"name": "ask.sh",
                  "text": "#!/bin/sh\necho \"$1\" >> /tmp/popup_ran\n"}})",
                             Image("after_popup")});
    std::filesystem::remove(kPopUpRan);
    ASSERT_EQ(Commands(Download(OVRA_UPDATE_USB)), kCopied);
    install_test::Drain(Hmi());

    // The manager's answer to 1827.
    OVRA_Installer_SetInVHMMode();
    qel::LogCapture log;
    const std::vector<qel::Message> paused = Install();
    ASSERT_EQ(Commands(paused), std::vector<uint32_t>{EOVRA_Manager_InVHMModePopup_Utility});
    EXPECT_EQ(paused[0].source, OVRA_INSTALL_THREAD);
    EXPECT_TRUE(paused[0].data.empty());
    EXPECT_TRUE(log.Contains("SWHOOK::Due to popup utility and VHM mode,installation is paused"));
    EXPECT_TRUE(
        log.Contains("SWHOOK::This is a popup utility in VHM mode scenario,Hence "
                     "installation will not continue"));
    EXPECT_EQ(ReadFile(kPopUpRan), std::string(kStick) + "\n");
    for (const qel::Message& m : install_test::Drain(Hmi())) {
        EXPECT_NE(m.command, OVRA_MSG_INSTALLATION_COMPLETED);
    }
    EXPECT_TRUE(install_test::Drain(Power()).empty()) << "no reboot";
    EXPECT_FALSE(Exists("/fs/images/gracenotes.img")) << "the next package waits";
    // Nothing settled: the pop-up counts as not installed, the copies and the
    // sessions stay as the download left them (no post-installation ran).
    records_.Restart();
    EXPECT_EQ(Obj_PersistData->pkg_installed[0], 0);
    EXPECT_EQ(Obj_PersistData->pkg_installed[1], 0);
    EXPECT_EQ(Obj_PersistData->Copy_to_cache_flag, 1);
    EXPECT_EQ(Obj_PersistData->Install_flag, 0);
    EXPECT_EQ(ObjInstall_session->install_status_flag, 0);
    int copies = 0;
    for (const auto& e : std::filesystem::directory_iterator(OVRA_INSTALL_CACHE_DIR)) {
        copies += e.path().filename().string()[0] != '.' ? 1 : 0;  // not the working notes
    }
    EXPECT_EQ(copies, 2);

    // VHM mode was left with the pause: the next request completes the update.
    const std::vector<qel::Message> resumed = Install();
    ASSERT_EQ(Commands(resumed), std::vector<uint32_t>{EOVRA_Manager_InstallSuccess});
    EXPECT_EQ(resumed[0].data, std::vector<uint8_t>{1}) << "the image waits for activation";
    EXPECT_FALSE(InstallerData::s_inVHMInstaller.load());
    EXPECT_EQ(ReadFile(kPopUpRan), std::string(kStick) + "\n" + kStick + "\n");
    EXPECT_TRUE(Exists("/fs/images/gracenotes.img"));
    AwaitPostInstallation(true);
}

// A provisioning from the stick's VIN manifest: a success marks the unit
// provisioned and clears the provisioning DTC bits; a failed installation sets
// DTC bit 4 on a unit not yet provisioned and clears it on a provisioned one.
TEST_F(UsbUpdateThread, ProvisioningOutcomeReachesTheDiagnosticService) {
    struct Case {
        const char* what;
        const char* bad;  // factory bad kind of the package
        uint8_t provisionedBefore;
        std::vector<uint8_t> answer;  // 1808 body; empty: 1807
        std::vector<std::vector<uint8_t>> dtc;
        uint8_t provisionedAfter;
    } cases[] = {
        {"installed", "", 0, {}, {Words({5, 0}), Words({4, 0}), Words({7, 0}), Words({6, 0})}, 1},
        {"failed, not provisioned",
         "hash_mismatch",
         0,
         Words({SIGN_HASH_VALUE_MISMATCH, OVRA_PHASE_INSTALL, OVRA_UPDATE_USB_PROVISIONING}),
         {Words({4, 1})},
         0},
        {"failed, provisioned",
         "hash_mismatch",
         1,
         Words({SIGN_HASH_VALUE_MISMATCH, OVRA_PHASE_INSTALL, OVRA_UPDATE_USB_PROVISIONING}),
         {Words({4, 0})},
         1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(install_test::ResetUnit());
        const std::string name = "prov" + std::to_string(n++);
        NewStick(std::string(vindata) + ".lst", {Image(name, c.bad)});
        ASSERT_EQ(OVRA_Set_ProvFlag(c.provisionedBefore), 0);
        ASSERT_EQ(OVRA_Set_ProvState(c.provisionedBefore), 0);
        ASSERT_EQ(Commands(Download(OVRA_UPDATE_USB_PROVISIONING)), kCopied);
        EXPECT_TRUE(DtcRequests().empty());

        const std::vector<qel::Message> answers = Install();
        ASSERT_EQ(answers.size(), 1u);
        if (c.answer.empty()) {
            EXPECT_EQ(answers[0].command, EOVRA_Manager_InstallSuccess);
        } else {
            EXPECT_EQ(answers[0].command, EOVRA_Manager_InstallFail);
            EXPECT_EQ(answers[0].data, c.answer);
        }
        EXPECT_EQ(DtcRequests(), c.dtc);
        uint8_t flag = 0xFF;
        uint8_t state = 0xFF;
        ASSERT_EQ(OVRA_Read_ProvFlag(&flag), 0);
        ASSERT_EQ(OVRA_Read_ProvState(&state), 0);
        EXPECT_EQ(flag, c.provisionedAfter);
        EXPECT_EQ(state, c.provisionedAfter);
        AwaitPostInstallation(c.answer.empty(), name);
    }
}

// A provisioning whose manifest tried a transaction and failed leaves nothing
// behind for the next one: a later provisioning without a transaction marks the
// unit provisioned.
TEST_F(UsbUpdateThread, ProvisioningAfterAnAbandonedTransactionMarksTheUnitProvisioned) {
    const std::string manifest = std::string(vindata) + ".lst";
    NewStick(manifest, {Image("later_phase")},
             R"({"kind": "ImageVersion", "label": "PRODUCT_1",
                 "packages": [{"open": "Halvo\\absent.tar.gz", "item": "Not there"}]},
                {"kind": "ALL", "options": ["Include", "Transaction"],
                 "packages": ["later_phase"]})");
    qel::LogCapture log;
    const std::vector<qel::Message> refused = Download(OVRA_UPDATE_USB_PROVISIONING);
    ASSERT_TRUE(log.Contains("Transaction option is handled"));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].command, EOVRA_Manager_DownloadFail);
    EXPECT_EQ(refused[0].data, Words({LST_PKG_FILE_NOT_FOUND, OVRA_PHASE_PRE_INSTALL, 0}));

    NewStick(manifest, {Image("plain")});
    ASSERT_EQ(OVRA_Set_ProvFlag(0), 0);
    ASSERT_EQ(OVRA_Set_ProvState(0), 0);
    ASSERT_EQ(Commands(Download(OVRA_UPDATE_USB_PROVISIONING)), kCopied);
    ASSERT_EQ(Commands(Install()), std::vector<uint32_t>{EOVRA_Manager_InstallSuccess});
    EXPECT_EQ(DtcRequests(), (std::vector<std::vector<uint8_t>>{Words({5, 0}), Words({4, 0}),
                                                                Words({7, 0}), Words({6, 0})}));
    EXPECT_EQ(OVRA_Get_ProvFlag(), 1);
    EXPECT_EQ(OVRA_Get_ProvState(), 1);
    AwaitPostInstallation(true);
}

// The image file system cannot take the stick's package: the download ends
// with "no space to copy" before anything is copied, and only a provisioning
// tells the diagnostic service (DTC bit 7).
TEST_F(UsbUpdateThread, FullCacheRefusesTheCopyAndAProvisioningSetsDtc7) {
    qel_test::ImageStoreMount store(256);
    if (!store.Mounted()) {
        GTEST_SKIP() << "no file system can be mounted here";
    }
    const struct {
        uint32_t type;
        std::vector<std::vector<uint8_t>> dtc;
    } cases[] = {
        {OVRA_UPDATE_USB_PROVISIONING, {Words({7, 1})}},
        {OVRA_UPDATE_USB, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string manifest =
            c.type == OVRA_UPDATE_USB ? "install.lst" : std::string(vindata) + ".lst";
        NewStick(manifest, {R"({"name": "big", "part_number": "QPN-BIG", "version": "1.0",
                                "type": "Gracenotes", "files": [{"name": "gracenotes.img",
                                "size": 400000}]})"});
        qel::LogCapture log;
        const std::vector<qel::Message> answers = Download(c.type);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].command, EOVRA_Manager_DownloadFail);
        EXPECT_EQ(answers[0].data, Words({MEM_NOSPACE_TO_COPY, OVRA_PHASE_PRE_INSTALL, 0}));
        EXPECT_TRUE(log.Contains("SWHOOK::System Cache memory full."));
        EXPECT_EQ(DtcRequests(), c.dtc);
        EXPECT_TRUE(std::filesystem::is_empty(OVRA_INSTALL_CACHE_DIR));
    }
}

// The second part of a map transaction counts the listed sizes of the map's
// further images, not the archive: a listed size beyond any file system fills
// the cache without a mount, and only a provisioning sets DTC bit 7.
TEST_F(UsbUpdateThread, SecondMapPartCountsItsListedSizesAgainstTheCache) {
    const std::string archive = std::string(kStick) + "Halvo/map.tar.gz";
    std::filesystem::create_directories(std::string(kStick) + "Halvo");
    const std::string made = factory_->Build(
        R"({"name": "map", "part_number": "QPN-MAP-2", "version": "5.0", "type": "Map",
            "files": [{"name": "map_new.img", "size": 10}, {"name": "map_2.img", "size": 10}]})");
    std::string inf = factory_->SignedInf(made);
    const std::string listed = "File2 Size = 10\n";
    ASSERT_NE(inf.find(listed), std::string::npos) << inf;
    inf.replace(inf.find(listed), listed.size(), "File2 Size = 1152921504606846976\n");
    factory_->VersionOnly(inf, archive);
    const struct {
        uint32_t type;
        std::vector<std::vector<uint8_t>> dtc;
    } cases[] = {
        {OVRA_UPDATE_USB_PROVISIONING, {Words({7, 1})}},
        {OVRA_UPDATE_USB, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        install_test::ResetInstallerData(c.type);
        install_test::SelectSection(1);
        InstallerData& d = *OVRA_Installer::GetDataObj();
        d.source_path[0] = archive;
        d.packagename[0] = "map.tar.gz";
        d.copy_to_cache[0] = std::string(OVRA_INSTALL_CACHE_DIR) + "map.tar.gz";
        *Obj_PersistData = OVRA_PersistData();
        Obj_PersistData->bstart_2ndPartofMap = 1;
        ObjTrans_session->Transaction_flag = 1;
        OVRA_UsbInstaller usb;
        qel::LogCapture log;
        EXPECT_EQ(usb.validate_available_space(), MEM_NOSPACE_TO_COPY);
        EXPECT_TRUE(log.Contains("Size of min_space_required  is 1152921504606846976"));
        EXPECT_TRUE(log.Contains("SWHOOK::System Cache memory full."));
        EXPECT_EQ(DtcRequests(), c.dtc);
        EXPECT_EQ(d.copy_to_cache[0], archive) << "a map installs from the stick";
        EXPECT_TRUE(std::filesystem::is_empty(OVRA_INSTALL_CACHE_DIR));
    }
}

}  // namespace
