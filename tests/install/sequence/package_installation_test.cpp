// The per-package installation loop and the core installation around it: what is
// installed, passed over or refused, the progress the HMI sees, the persisted
// per-package flags, the toggles and the transaction settled afterwards.
#include "install/sequence/package_installation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_partitions.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_version_records.h"
#include "install/installer_result.h"
#include "install/manifest/lst_model.h"
#include "install/sequence/core_installation.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/installer.h"
#include "install/sequence/pending_activation.h"
#include "platform/kxlog.h"
#include "platform/mc_inbox.h"
#include "platform/mmcfg.h"
#include "tests/common/test_files.h"
#include "tests/install/factory_package_support.h"
#include "tests/install/installer_support.h"
#include "tests/install/sequence_support.h"
#include "tests/install/version_check_support.h"

namespace {

using install_test::StagedPackage;
using qel_test::Exists;

// The state a package is in when the installation reaches it. kApp and kImage are ready to
// install; the other four are images that Stage() marks as done, revoked or already present, or
// whose archive it deletes.
enum Kind { kApp, kImage, kInstalled, kRevoked, kSameVersion, kMissing };

// Builds the description the factory turns into a package. The index goes into the part number, so
// package 0 is QPN-P0 and its pending record QPN-P0_Version.inf. Any kind other than kApp gets the
// image description.
std::string Spec(Kind kind, int i) {
    const std::string qpn = "QPN-P" + std::to_string(i);
    if (kind == kApp) {
        return R"({"name": "pkg_app", "part_number": ")" + qpn +
               R"(", "version": "2.1.0", "type": "Application",
                  "app_files": {"bin/app": "app\n"}})";
    }
    // Named as an image waiting for activation is.
    return R"({"name": "pkg_gn", "part_number": ")" + qpn +
           R"(", "version": "1.0", "type": "Gracenotes",
              "files": [{"name": "gracenotes_new.img", "size": 4096}]})";
}

// Tests call Fresh(), then Stage(), then run the installation. Fresh() is not SetUp() because the
// tables run several cases inside one test, and each needs a clean unit.
class PackageInstallation : public ::testing::Test {
  protected:
    // The factory is shared by the whole suite and holds no state of a single case; the packages
    // built with it belong to staged_.
    static void SetUpTestSuite() { factory_ = new install_test::PackageFactory(); }
    static void TearDownTestSuite() {
        delete factory_;
        factory_ = nullptr;
    }

    // A failed ASSERT in here ends only this function, and the calling test goes on.
    void Fresh() {
        // The objects of the previous case are released before the unit is set up again, so that
        // whatever their destructors do cannot touch the new state.
        staged_.clear();
        records_.reset();
        install_test::MakeUnitFolders();
        // The images an earlier case installed: each case is a unit of its own.
        for (const auto& e : std::filesystem::directory_iterator("/fs/images")) {
            // Only regular files go; the cache and the other folders below stay.
            if (e.is_regular_file()) {
                std::filesystem::remove(e.path());
            }
        }
        install_test::ResetInstallerData(OVRA_UPDATE_USB);
        ASSERT_TRUE(install_test::ResetUnit());
        records_ = std::make_unique<install_test::PersistedRecords>();
        ovra_get_app_active_passive_partiotions();
        // Globals and static flags survive from case to case, so they are put back by hand. A
        // leftover m_bYetToActivate_flag would look like a toggle by the next installation.
        g_eCallActive = 0;
        OVRA_Installer::m_bYetToActivate_flag = false;
        InstallerData::s_inVHMInstaller = false;
        installer_ = std::make_unique<install_test::MediumInstaller>(OVRA_UPDATE_USB);
        // Closed before the new one is opened. Assigning alone would release the old inbox only
        // after Open() has returned, with two inboxes of the same name in between.
        hmi_.reset();
        eQelStatus st = 0;
        hmi_ = qel::Inbox::Open("HMI_MID", &st);
        ASSERT_NE(hmi_, nullptr);
    }

    // Stages the packages of the section as the version validation leaves them.
    void Stage(const std::vector<Kind>& kinds) {
        // The section is selected with its package count first, since the packages staged below
        // fill the slots of that section by index.
        install_test::SelectSection(static_cast<int>(kinds.size()));
        InstallerData& d = *OVRA_Installer::GetDataObj();
        for (size_t n = 0; n < kinds.size(); ++n) {
            const int i = static_cast<int>(n);
            const std::string archive = factory_->Build(Spec(kinds[n], i));
            staged_.push_back(std::make_unique<StagedPackage>(archive, factory_->SignedInf(archive),
                                                              static_cast<uint32_t>(i)));
            // Named by the package itself, so the file written for kSameVersion is the one the
            // version check looks at for this package.
            const std::string record = staged_.back()->Record().version_file_name;
            switch (kinds[n]) {
                case kInstalled:
                    Obj_PersistData->pkg_installed[i] = 1;
                    break;
                case kRevoked:
                    d.revoked[i] = 1;
                    break;
                case kSameVersion:
                    qel_test::WriteFile(std::string(OVRA_VERSION_DIR) + record, "installed");
                    break;
                case kMissing:
                    // Deleted after staging: the section still lists the package, but its archive
                    // is gone from the cache.
                    std::filesystem::remove(d.copy_to_cache[i]);
                    break;
                default:
                    break;
            }
        }
        // Stores the flags set for kInstalled, so that memory and storage agree before the
        // installation starts.
        ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
    }

    // Bodies of the 182 messages the HMI got.
    std::vector<std::vector<uint8_t>> Progress() {
        std::vector<std::vector<uint8_t>> out;
        qel::Message m;
        // Stops once 200 ms pass without a message; the limit starts anew for each one. Messages
        // are taken out of the inbox, so a second call returns only what came later.
        while (
            hmi_->PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(200), &m)) {
            if (m.command == OVRA_MSG_INSTALL_PROGRESS) {
                out.emplace_back(m.data.begin(), m.data.end());
            }
        }
        return out;
    }

    static install_test::PackageFactory* factory_;
    std::unique_ptr<install_test::PersistedRecords> records_;
    std::unique_ptr<install_test::MediumInstaller> installer_;
    std::vector<std::unique_ptr<StagedPackage>> staged_;
    std::unique_ptr<qel::Inbox> hmi_;
};

install_test::PackageFactory* PackageInstallation::factory_ = nullptr;

TEST_F(PackageInstallation, EachSectionEndsWithItsResultProgressAndFlags) {
    // The rows show three rules. Each package reached sends one progress message, also when it is
    // passed over or refused. One package that is installed, now or earlier, is enough for
    // success, while a section of same versions alone gives OVRA_ERROR. A failure resets the flags
    // of packages installed before it: an image followed by a revoked package ends with {0, 0}.
    struct Case {
        const char* what;
        std::vector<Kind> kinds;
        int result;
        int progress;                    // 182 messages
        // A package passed over for its version keeps 0, while one installed in an earlier run
        // keeps its 1.
        std::vector<uint8_t> installed;  // persisted pkg_installed afterwards
        bool toggled;
    } cases[] = {
        {"application and image", {kApp, kImage}, 0, 2, {1, 1}, true},
        {"three images", {kImage, kImage, kImage}, 0, 3, {1, 1, 1}, true},
        {"installed before, then an image", {kInstalled, kImage}, 0, 2, {1, 1}, true},
        {"same version only installs nothing", {kSameVersion}, OVRA_ERROR, 1, {0}, false},
        {"same version twice installs nothing",
         {kSameVersion, kSameVersion},
         OVRA_ERROR,
         2,
         {0, 0},
         false},
        {"same version, then an image", {kSameVersion, kImage}, 0, 2, {0, 1}, true},
        {"an image, then same version", {kImage, kSameVersion}, 0, 2, {1, 0}, true},
        {"revoked stops and discards what was installed",
         {kImage, kRevoked},
         PKG_REVOKED,
         2,
         {0, 0},
         false},
        {"missing package", {kMissing}, PKG_DWNLD_PKG_NOT_FOUND, 1, {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Stage(c.kinds);
        EXPECT_EQ(OVRA_Install_QPN(installer_.get()), c.result);
        const auto progress = Progress();
        // Fatal, because the bytes of each message are indexed below.
        ASSERT_EQ(progress.size(), static_cast<size_t>(c.progress));
        for (size_t n = 0; n < progress.size(); ++n) {
            ASSERT_EQ(progress[n].size(), kOvraUpdateStatusLen);
            // Byte 0 is the number of the package counted from 1, byte 1 the size of the section.
            // Three images give 1 of 3, 2 of 3 and 3 of 3; the remaining bytes are zero.
            EXPECT_EQ(progress[n][0], n + 1);
            EXPECT_EQ(progress[n][1], c.kinds.size());
            for (size_t b = 2; b < kOvraUpdateStatusLen; ++b) {
                ASSERT_EQ(progress[n][b], 0) << "byte " << b;
            }
        }
        for (size_t n = 0; n < c.installed.size(); ++n) {
            EXPECT_EQ(Obj_PersistData->pkg_installed[n], c.installed[n]) << "package " << n;
        }
        // The toggle follows the result, not the kind of package: a section of images alone sets
        // the flag too.
        EXPECT_EQ(OVRA_Installer::m_bYetToActivate_flag.load(), c.toggled);
        // After a failure neither a pending record nor a new image may be left, or the next
        // activation would pick up part of a refused section.
        if (c.result != 0) {
            EXPECT_TRUE(std::filesystem::is_empty(OVRA_PENDING_DIR));
            EXPECT_FALSE(Exists("/fs/images/gracenotes_new.img"));
        }
    }
}

// A section of nothing but installed versions is no installation: no
// post-processing script runs, nothing is toggled.
TEST_F(PackageInstallation, SameVersionsOnlyRunNoPostProcessing) {
    Fresh();
    Stage({kSameVersion});
    InstallerData& d = *OVRA_Installer::GetDataObj();
    // Without this mark no script would be due anyway, and its absence from the log would prove
    // nothing.
    d.utility[0] = 1;  // would have its post-script run
    qel::LogCapture log;
    EXPECT_EQ(OVRA_Install_QPN(installer_.get()), OVRA_ERROR);
    EXPECT_FALSE(log.Contains("post processing script"));
    EXPECT_FALSE(log.Contains("toggled"));
    // The data object is shared, so the mark must not stay behind.
    d.utility[0] = 0;
}

// What an earlier installation left waiting for its reboot stays when this one
// fails; what this one wrote goes.
TEST_F(PackageInstallation, AFailureTakesBackOnlyWhatThisInstallationWrote) {
    Fresh();
    const std::string earlierImage = "/fs/images/earlier_new.img";
    const std::string earlierRecord = std::string(OVRA_PENDING_DIR) + "QPN-EARLIER_Version.inf";
    // Written after Fresh(), which deletes the regular files in /fs/images.
    qel_test::WriteFile(earlierImage, "earlier image");
    qel_test::WriteFile(earlierRecord, "Varnek Part Number = QPN-EARLIER\n");
    // Has to run after the earlier files exist and before the installation writes its own, because
    // this is what separates the two. It is called by hand, as the test enters at
    // OVRA_Install_QPN.
    OVRA_NoteActivationBefore();  // as the installation's start does
    // The first package installs and the second fails, so there is an image, a record and a flag
    // to take back.
    Stage({kImage, kMissing});
    EXPECT_EQ(OVRA_Install_QPN(installer_.get()), PKG_DWNLD_PKG_NOT_FOUND);
    EXPECT_TRUE(Exists(earlierImage));
    EXPECT_TRUE(Exists(earlierRecord));
    EXPECT_FALSE(Exists("/fs/images/gracenotes_new.img"));
    EXPECT_FALSE(Exists(std::string(OVRA_PENDING_DIR) + "QPN-P0_Version.inf"));
    EXPECT_EQ(Obj_PersistData->pkg_installed[0], 0);
    std::filesystem::remove(earlierImage);
}

TEST_F(PackageInstallation, SilentSectionSendsNoProgress) {
    Fresh();
    Stage({kImage});
    // Set after Stage(), which selects the section this call returns.
    OVRA_SelectedSection(OVRA_Installer::GetDataObj())->b_SilentInstall = 1;
    EXPECT_EQ(OVRA_Install_QPN(installer_.get()), 0);
    // Progress() waits 200 ms before it gives up, so a late message would still be seen.
    EXPECT_TRUE(Progress().empty());
}

TEST_F(PackageInstallation, ApplicationsInstalledBeforeAPowerCutAreStillToggled) {
    Fresh();
    Stage({kApp, kImage});
    // The application went in during the earlier ignition cycle.
    Obj_PersistData->pkg_installed[0] = 1;
    Obj_PersistData->apps_installed = 1;
    ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
    records_->Restart();
    // The installer object forgets its own note of installed applications, as it would over a
    // power cut. Only the persisted apps_installed can still tell that a toggle is due.
    installer_->m_bApps_installed = 0;
    EXPECT_EQ(OVRA_Install_QPN(installer_.get()), 0);
    EXPECT_TRUE(OVRA_Installer::m_bYetToActivate_flag.load());
    qel::BootState state;
    ASSERT_TRUE(qel::ReadBootState(&state));
    // The next start goes to the other partition, which is the actual effect of the toggle.
    EXPECT_EQ(state.next, 'B');
    // Cleared once the toggle is done, so that a later installation does not toggle for the same
    // applications again.
    EXPECT_EQ(Obj_PersistData->apps_installed, 0);
}

TEST_F(PackageInstallation, FailedToggleIsAFailureAndDiscardsThePendingRecords) {
    Fresh();
    Stage({kApp});
    // The same package succeeds while the partition exists, which ties the failure below to the
    // missing partition alone.
    ASSERT_EQ(OVRA_Install_QPN(installer_.get()), 0);
    Fresh();
    Stage({kApp});
    // Fresh() determines the partition names, so the removal has to follow it.
    std::filesystem::remove(gpass_part);
    EXPECT_NE(OVRA_Install_QPN(installer_.get()), 0);
    EXPECT_FALSE(OVRA_Installer::m_bYetToActivate_flag.load());
    EXPECT_TRUE(std::filesystem::is_empty(OVRA_PENDING_DIR));
}

TEST_F(PackageInstallation, CoreInstallationSettlesATransactionAfterSuccess) {
    Fresh();
    Stage({kImage});
    // Marks a transaction as open, which is why phase_installed becomes 1 after the success. With
    // a closed one it stays 0, as the table of the next test shows.
    ObjTrans_session->Transaction_flag = 1;
    EXPECT_EQ(ovra_instlprocess_core_installation(installer_.get()), 0);
    EXPECT_EQ(ObjTrans_session->phase_installed, 1);
    EXPECT_EQ(ObjInstall_session->install_status_flag, 1);
    EXPECT_EQ(ObjInstall_session->update_mode, static_cast<uint32_t>(OVRA_MODE_USB));
    EXPECT_EQ(Obj_PersistData->Install_flag, 1);
    // The checks before this line read memory, those after it storage.
    records_->Restart();
    EXPECT_EQ(ObjTrans_session->phase_installed, 1);
    EXPECT_EQ(Obj_PersistData->Install_flag, 1);
}

// A transaction's second phase installed: the directive set aside as ".old" takes
// its name back and the install session names it; the sessions are settled even
// when that rename fails.
TEST_F(PackageInstallation, SecondPhaseGivesTheSetAsideDirectiveItsNameBack) {
    // What stands in the way of the rename: nothing, a file that is replaced, or a directory, onto
    // which a file cannot be renamed.
    enum Name { kFree, kTakenByFile, kTakenByDirectory };
    const std::string cache = OVRA_CACHE_DIR;
    const std::string old = cache + "install.lst.old";
    const std::string lst = cache + "install.lst";
    struct Case {
        const char* what;
        std::string sessionPath;
        bool setAside;  // the ".old" file exists
        Name name;      // what is at the directive's own name
        uint8_t transaction;
        std::string pathAfter;  // of the install session
        const char* log;        // empty: no rename attempted
    } cases[] = {
        {"name free", old, true, kFree, 0, lst,
         "Moved back from /fs/images/ovra_cache/install.lst.old to "
         "/fs/images/ovra_cache/install.lst after its successful installation!"},
        {"name taken by an earlier file", old, true, kTakenByFile, 0, lst,
         "Moved back from /fs/images/ovra_cache/install.lst.old"},
        {"name held by a directory", old, true, kTakenByDirectory, 0, old,
         "Failed to rename from /fs/images/ovra_cache/install.lst.old to "
         "/fs/images/ovra_cache/install.lst after its successful installation!"},
        {"set-aside file gone", old, false, kFree, 0, old, ""},
        {"path without the suffix", lst, false, kTakenByFile, 0, lst, ""},
        {"transaction still open", old, true, kFree, 1, old, ""},
    };
    // The rename needs three things: a closed transaction, a session path ending in ".old" and the
    // file itself. Each of the last three rows lacks one of them and expects the path unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Stage({kImage});
        // An earlier row may have left a directory with a file in it, which a plain remove would
        // refuse to delete.
        std::filesystem::remove_all(lst);
        std::filesystem::remove(old);
        if (c.setAside) {
            qel_test::WriteFile(old, "set aside");
        }
        if (c.name == kTakenByFile) {
            qel_test::WriteFile(lst, "earlier");
        } else if (c.name == kTakenByDirectory) {
            std::filesystem::create_directories(lst);
            qel_test::WriteFile(lst + "/held", "x");
        }
        // 0 is a settled transaction, 1 one that is still open and keeps its directive set aside.
        ObjTrans_session->Transaction_flag = c.transaction;
        ObjInstall_session->second_phase = 1;
        std::strcpy(ObjInstall_session->path, c.sessionPath.c_str());
        qel::LogCapture log;
        EXPECT_EQ(ovra_instlprocess_core_installation(installer_.get()), 0);
        // The success and the failure message end in the same words, so their absence shows that
        // no rename was even tried.
        if (c.log[0] != '\0') {
            EXPECT_TRUE(log.Contains(c.log));
        } else {
            EXPECT_FALSE(log.Contains("after its successful installation!"));
        }
        // The path changes only when the rename worked. For the directory row it stays at the
        // ".old" name, so restored is false and the set-aside file must still be there.
        const bool restored = c.pathAfter != c.sessionPath;
        EXPECT_EQ(Exists(old), c.setAside && !restored);
        if (restored) {
            // The content tells the restored directive from the "earlier" file that held the name
            // before.
            EXPECT_EQ(qel_test::ReadFile(lst), "set aside");
        }
        EXPECT_EQ(ObjTrans_session->phase_installed, c.transaction);
        // Reloads from storage: the session must be settled there too, with second_phase back at
        // 0, whatever became of the rename.
        records_->Restart();
        EXPECT_EQ(
            install_test::SessionPath(ObjInstall_session->path, sizeof(ObjInstall_session->path)),
            c.pathAfter);
        EXPECT_EQ(ObjInstall_session->second_phase, 0);
        EXPECT_EQ(ObjInstall_session->install_status_flag, 1);
        EXPECT_EQ(ObjInstall_session->update_mode, static_cast<uint32_t>(OVRA_MODE_USB));
        EXPECT_EQ(Obj_PersistData->Install_flag, 1);
        EXPECT_EQ(ObjTrans_session->phase_installed, c.transaction);
    }
}

TEST_F(PackageInstallation, CoreInstallationAbandonsATransactionAfterFailure) {
    Fresh();
    Stage({kRevoked});
    ObjTrans_session->Transaction_flag = 1;
    // Set to 1 so that clearing it is visible. After a failure the manifest counts as not parsed,
    // and the transaction is closed instead of waiting for a second phase.
    Obj_PersistData->LST_Parse = 1;
    EXPECT_EQ(ovra_instlprocess_core_installation(installer_.get()), PKG_REVOKED);
    EXPECT_EQ(ObjTrans_session->Transaction_flag, 0);
    EXPECT_EQ(Obj_PersistData->LST_Parse, 0);
    EXPECT_EQ(Obj_PersistData->Install_flag, 0);
}

TEST_F(PackageInstallation, CoreInstallationRemovesTheConsumedCloudDirective) {
    Fresh();
    // Fresh() prepares a USB update, so the data and the installer are replaced before Stage()
    // fills in the packages. In the other order the reset would come after the staging.
    install_test::ResetInstallerData(OVRA_UPDATE_WIFI_CONSUMER);
    installer_ = std::make_unique<install_test::MediumInstaller>(OVRA_UPDATE_WIFI_CONSUMER);
    Stage({kImage});
    const std::string directive = std::string(OVRA_CACHE_DIR) + "CU_BOM.lst";
    qel_test::WriteFile(directive, "bom");
    EXPECT_EQ(ovra_instlprocess_core_installation(installer_.get()), 0);
    // After success the directive is gone from the cache altogether, in contrast to the USB case
    // above, where it gets its name back.
    EXPECT_FALSE(Exists(directive));
}

}  // namespace
