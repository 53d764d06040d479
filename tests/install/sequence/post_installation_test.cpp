// The end of an installation attempt: what the HMI and the power manager are
// told for each kind of update and option, the progress reset, the install cache
// emptied, and the manifest renamed only when this run found it.
#include "install/sequence/post_installation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/ovra_msg_ids.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "install/manifest/lst_model.h"
#include "install/sequence/download_phase.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/installer.h"
#include "install/usb/lst_file_path.h"
#include "platform/mc_inbox.h"
#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"
#include "tests/install/sequence_support.h"

namespace {

using qel_test::Exists;
using qel_test::WriteFile;

std::vector<std::string> Drain(qel::Inbox& inbox) {
    std::vector<std::string> out;
    qel::Message m;
    while (inbox.PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(200), &m)) {
        std::string s = std::to_string(m.command);
        if (m.data.size() == 4) {
            uint32_t w = 0;
            std::memcpy(&w, m.data.data(), 4);
            s += "{" + std::to_string(w) + "}";
        }
        out.push_back(s);
    }
    return out;
}

const std::string kCompleted = std::to_string(OVRA_MSG_INSTALLATION_COMPLETED);
const std::string kRebooting = std::to_string(OVRA_MSG_REBOOTING);
const std::string kReboot = std::to_string(CID_PM_COLD_REBOOT_REQ) + "{0}";

class PostInstallation : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ::setenv("QEL_TIME_SCALE", "0.001", 1); }
    void SetUp() override {
        install_test::MakeUnitFolders();
        eQelStatus st = 0;
        hmi_ = qel::Inbox::Open("HMI_MID", &st);
        power_ = qel::Inbox::Open("PowerManager", &st);
        ASSERT_NE(hmi_, nullptr);
        ASSERT_NE(power_, nullptr);
    }
    OVRA_Section_tag& Prepare(uint32_t type) {
        installer_ = std::make_unique<install_test::MediumInstaller>(type);
        install_test::SelectSection(2);
        InstallerData& d = *OVRA_Installer::GetDataObj();
        d.map_package = 0;
        for (int i = 0; i < 2; ++i) {
            d.packagename[i] = "p" + std::to_string(i) + ".tar.gz";
            WriteFile(OVRA_INSTALL_CACHE_DIR + d.packagename[i], "package");
            d.timing->installed[i] = 1;
        }
        Obj_PersistData->Copy_to_cache_flag = 1;
        Obj_PersistData->pkg_installed[0] = 1;
        EXPECT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
        return *OVRA_SelectedSection(&d);
    }

    install_test::PersistedRecords records_;
    std::unique_ptr<qel::Inbox> hmi_;
    std::unique_ptr<qel::Inbox> power_;
    std::unique_ptr<install_test::MediumInstaller> installer_;
};

TEST_F(PostInstallation, WhatTheHmiAndThePowerManagerAreToldPerUpdate) {
    struct Case {
        const char* what;
        uint32_t type;
        int result;
        bool silent, delay, map;
        std::vector<std::string> hmi, power;
    } cases[] = {
        {"USB update",
         OVRA_UPDATE_USB,
         0,
         false,
         false,
         false,
         {kCompleted + "{0}", kRebooting},
         {kReboot}},
        {"USB update with a map",
         OVRA_UPDATE_USB,
         0,
         false,
         false,
         true,
         {kCompleted + "{1}", kRebooting},
         {kReboot}},
        {"USB provisioning",
         OVRA_UPDATE_USB_PROVISIONING,
         0,
         false,
         false,
         false,
         {kCompleted + "{0}", kRebooting},
         {kReboot}},
        {"silent USB update", OVRA_UPDATE_USB, 0, true, false, false, {}, {kReboot}},
        {"delayed USB update", OVRA_UPDATE_USB, 0, false, true, false, {kCompleted + "{0}"}, {}},
        {"cloud update",
         OVRA_UPDATE_WIFI_CONSUMER,
         0,
         false,
         false,
         false,
         {kRebooting},
         {kReboot}},
        {"phone-link update", OVRA_UPDATE_TETHRA, 0, false, false, false, {kRebooting}, {kReboot}},
        {"failed USB update", OVRA_UPDATE_USB, 24, false, false, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OVRA_Section_tag& section = Prepare(c.type);
        section.b_SilentInstall = c.silent;
        section.b_Delay = c.delay;
        OVRA_Installer::GetDataObj()->map_package = c.map;
        EXPECT_EQ(ovra_instlprocess_post_installation(installer_.get(), c.result), 0);
        EXPECT_EQ(Drain(*hmi_), c.hmi);
        EXPECT_EQ(Drain(*power_), c.power);

        const InstallerData& d = *OVRA_Installer::GetDataObj();
        EXPECT_FALSE(Exists(OVRA_INSTALL_CACHE_DIR + d.packagename[0]));
        EXPECT_FALSE(Exists(OVRA_INSTALL_CACHE_DIR + d.packagename[1]));
        EXPECT_EQ(d.timing->installed[0], 0);
        records_.Restart();
        EXPECT_EQ(Obj_PersistData->Copy_to_cache_flag, 0);
        EXPECT_EQ(Obj_PersistData->pkg_installed[0], 0);
    }
}

TEST_F(PostInstallation, OnlyTheManifestThisRunFoundIsRenamed) {
    const std::string lst = "/fs/usb0/install.lst";
    WriteFile(lst, "[LUMOGen3.0_ALL]\n");

    // A path left over from an earlier update is forgotten when the next one starts,
    // and this run (which used its cached manifest) found none.
    OVRA_SetLstFilePath(lst.c_str());
    OVRA_ResetPerUpdateState(nullptr);
    OVRA_Section_tag& section = Prepare(OVRA_UPDATE_USB);
    section.b_RenameLst = 1;
    section.b_Delay = 1;
    EXPECT_EQ(ovra_instlprocess_post_installation(installer_.get(), 0), 0);
    EXPECT_TRUE(Exists(lst));

    OVRA_SetLstFilePath(lst.c_str());
    EXPECT_EQ(ovra_instlprocess_post_installation(installer_.get(), 24), 0);
    EXPECT_TRUE(Exists(lst));  // not after a failure
    EXPECT_EQ(lst_filepath[0], '\0');

    OVRA_SetLstFilePath(lst.c_str());
    EXPECT_EQ(ovra_instlprocess_post_installation(installer_.get(), 0), 0);
    EXPECT_FALSE(Exists(lst));
    EXPECT_TRUE(Exists(lst + ".old"));
    EXPECT_EQ(lst_filepath[0], '\0');
}

}  // namespace
