#include "install/targets/app_install.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/ovra_partitions.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_version_records.h"
#include "install/archive/archive_extract.h"
#include "install/archive/extract_dirs.h"
#include "install/installer_result.h"
#include "install/sequence/installer.h"
#include "platform/kxlog.h"
#include "platform/mmcfg.h"
#include "platform/unit_control.h"
#include "tests/common/image_store_mount.h"
#include "tests/common/test_files.h"
#include "tests/install/factory_package_support.h"
#include "tests/install/installer_support.h"
#include "tests/install/version_check_support.h"

using install_test::MemberOf;
using install_test::PackageFactory;
using install_test::StagedPackage;
using qel_test::Exists;
using qel_test::ReadFile;

namespace {

constexpr const char* kPassive = "/dev/hd0t178";

const char kAppSpec[] =
    R"({"name": "pkg_app", "part_number": "QPN-APP-001", "version": "2.1.0",
        "type": "Application",
        "app_files": {"bin/app": "#!/bin/sh\necho new app\n", "etc/app_version": "2.1.0\n"}})";

std::string AppSpec(const std::string& extra) {
    std::string spec = kAppSpec;
    spec.insert(spec.size() - 1, extra);
    return spec;
}

void Control(const char* tool, const std::string& text) {
    qel_test::WriteFile(qel::ControlPath(tool), text);
}

// True while the passive partition holds no byte other than zero.
bool PassiveUntouched() {
    const std::string head = ReadFile(kPassive).substr(0, 4096);
    return head.find_first_not_of('\0') == std::string::npos;
}

class AppInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        install_test::MakeUnitFolders();
        install_test::ResetInstallerData(0);
        ASSERT_TRUE(install_test::ResetUnit());
        ovra_get_app_active_passive_partiotions();
        ASSERT_STREQ(gpass_part, kPassive);
        g_eCallActive = 0;
        std::memset(APP_QPN, 0, sizeof(APP_QPN));
        ifsB_ = ReadFile("/boot/ifs-B");
    }

    // Builds, stages and installs; the installer's result.
    int Install(const std::string& spec) {
        const std::string archive = factory_.Build(spec);
        staged_.reset();
        staged_ = std::make_unique<StagedPackage>(archive, factory_.SignedInf(archive), 0);
        return OVRA_Install_Apps(&installer_);
    }

    bool NothingInstalled() {
        return installer_.m_bApps_installed == 0 && PassiveUntouched() &&
               ReadFile("/boot/ifs-B") == ifsB_ &&
               !Exists(std::string(OVRA_PENDING_DIR) + "QPN-APP-001_Version.inf") &&
               APP_QPN[0] == '\0';
    }

    install_test::PersistedRecords records_;
    install_test::TestInstaller installer_{0};
    PackageFactory factory_;
    std::unique_ptr<StagedPackage> staged_;
    std::string ifsB_;
};

TEST_F(AppInstall, WritesTheApplicationOntoThePassivePartitionAndTheBootFiles) {
    ASSERT_EQ(Install(kAppSpec), 0);
    EXPECT_EQ(installer_.m_bApps_installed, 1);
    // The partition holds the package's apps.tar.gz: tar reads the application back.
    EXPECT_EQ(MemberOf(kPassive, "bin/app"), "#!/bin/sh\necho new app\n");
    EXPECT_EQ(MemberOf(kPassive, "etc/app_version"), "2.1.0\n");
    const std::string archive = OVRA_Installer::GetDataObj()->copy_to_cache[0];
    EXPECT_EQ(ReadFile("/boot/ifs-B"), MemberOf(archive, "QNX-IFS"));
    EXPECT_EQ(ReadFile("/boot/MLO"), MemberOf(archive, "MLO"));
    EXPECT_TRUE(Exists(std::string(OVRA_PENDING_DIR) + "QPN-APP-001_Version.inf"));
    EXPECT_STREQ(APP_QPN, "QPN-APP-001");
    EXPECT_STREQ(APP_OS_VERSION, "2.1.0");
    EXPECT_TRUE(std::filesystem::is_empty(OVRA_EXTRACT_APPS_DIR));
}

TEST_F(AppInstall, TogglesThePartitionsAndSetsTheImageFlag) {
    ASSERT_EQ(Install(kAppSpec), 0);
    ASSERT_EQ(OVRA_Toggle_Apps(), 0);
    qel::BootState state;
    ASSERT_TRUE(qel::ReadBootState(&state));
    EXPECT_EQ(state.active, 'A');
    EXPECT_EQ(state.next, 'B');
    EXPECT_EQ(state.imageUpdate, IMG_UPDATE_PENDING);
}

TEST_F(AppInstall, FailedPartitionToggleWritesNoImageFlag) {
    std::filesystem::remove(kPassive);
    EXPECT_EQ(OVRA_Toggle_Apps(), -2);
    int flag = -1;
    ASSERT_EQ(mmc_get_image_update(&flag), 0);
    EXPECT_EQ(flag, IMG_UPDATE_NOT_PENDING);
}

TEST_F(AppInstall, ImageToggleSetsTheImageFlag) {
    ASSERT_EQ(OVRA_Toggle_Image(), 0);
    int flag = -1;
    ASSERT_EQ(mmc_get_image_update(&flag), 0);
    EXPECT_EQ(flag, IMG_UPDATE_PENDING);
}

TEST_F(AppInstall, PartitionToolIsTriedThreeTimes) {
    Control("update_part", "fail 2\n");
    ASSERT_EQ(Install(kAppSpec), 0);
    EXPECT_EQ(MemberOf(kPassive, "bin/app"), "#!/bin/sh\necho new app\n");
}

TEST_F(AppInstall, PartitionToolFailingGivesTheInstallerFailure) {
    Control("update_part", "fail\n");
    EXPECT_EQ(Install(kAppSpec), OVRA_ERROR);
    EXPECT_TRUE(NothingInstalled());
}

// The boot tool succeeds only when it ends with status 0 and prints 0.
TEST_F(AppInstall, BootToolResult) {
    struct Case {
        const char* control;
        int result;
    };
    const Case cases[] = {
        {"print 0", 0},           {"print   0\n", 0},    {"fail", OVRA_ERROR},
        {"print 1", OVRA_ERROR},  {"print", OVRA_ERROR},  // prints nothing
        {"print ok", OVRA_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        Control("update_boot", c.control);
        installer_.m_bApps_installed = 0;
        std::filesystem::remove(std::string(OVRA_PENDING_DIR) + "QPN-APP-001_Version.inf");
        EXPECT_EQ(Install(kAppSpec), c.result);
        EXPECT_EQ(installer_.m_bApps_installed, c.result == 0 ? 1 : 0);
    }
}

TEST_F(AppInstall, UnknownPassivePartitionIsRefused) {
    gpass_part[0] = '\0';
    EXPECT_EQ(Install(kAppSpec), OVRA_ERROR);
    EXPECT_TRUE(NothingInstalled());
}

TEST_F(AppInstall, HashMismatchRefusesBeforeWriting) {
    qel::LogCapture log;
    EXPECT_EQ(Install(AppSpec(R"(, "bad": "hash_mismatch")")), SIGN_HASH_VALUE_MISMATCH);
    EXPECT_TRUE(NothingInstalled());
    EXPECT_TRUE(log.Contains("SWHOOK:: Hash Values do not match"));
}

TEST_F(AppInstall, EmergencyCallStopsBeforeExtracting) {
    g_eCallActive = 1;
    EXPECT_EQ(Install(kAppSpec), PKG_UNTAR_FAILURE);
    g_eCallActive = 0;
    EXPECT_TRUE(NothingInstalled());
    EXPECT_TRUE(std::filesystem::is_empty(OVRA_EXTRACT_APPS_DIR));
}

TEST_F(AppInstall, ArchiveNotAmongTheListedFilesIsRefused) {
    // apps.tar.gz travels in the package, but the signed list names only the boot files.
    const std::string spec =
        R"({"name": "pkg_app", "part_number": "QPN-APP-001", "version": "2.1.0",
            "type": "Application",
            "files": [{"name": "QNX-IFS", "size": 512}, {"name": "MLO", "size": 256}],
            "extra_members": [{"name": "apps.tar.gz", "size": 64}]})";
    EXPECT_EQ(Install(spec), SIGN_HASH_VALUE_MISMATCH);
    EXPECT_TRUE(NothingInstalled());
}

// Members that would leave the extraction directory refuse the whole archive
// before tar extracts anything.
TEST_F(AppInstall, MembersLeavingTheExtractionDirectoryAreRefused) {
    const char* const kinds[] = {"path_traversal", "absolute_path", "symlink", "symlink_member"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(Install(AppSpec(std::string(R"(, "bad": ")") + kind + "\"")), PKG_UNTAR_FAILURE);
        EXPECT_TRUE(NothingInstalled());
        EXPECT_FALSE(Exists("/fs/mp/etc/quarv_traversal"));
        EXPECT_FALSE(Exists("/fs/mp/etc/quarv_absolute"));
        EXPECT_FALSE(Exists("/fs/mp/etc/quarv_symlink"));
        EXPECT_TRUE(std::filesystem::is_empty(OVRA_EXTRACT_APPS_DIR));
    }
}

TEST_F(AppInstall, UnlistedPreScriptIsNotRun) {
    EXPECT_EQ(Install(AppSpec(R"(, "pre_script": {"name": "pre.sh",
                                   "text": "#!/bin/sh\ntouch /tmp/pre_ran\n"},
                                 "list_scripts": false)")),
              SCRIPT_INSTALL_ERROR);
    EXPECT_FALSE(Exists("/tmp/pre_ran"));
    EXPECT_TRUE(NothingInstalled());
}

TEST_F(AppInstall, ListedScriptsRunAroundTheInstallation) {
    ASSERT_EQ(Install(AppSpec(R"(, "pre_script": {"name": "pre.sh",
                                   "text": "#!/bin/sh\necho \"$1\" > /tmp/pre_ran\n"},
                                 "post_script": {"name": "post.sh",
                                   "text": "#!/bin/sh\ntouch /tmp/post_ran\n"})")),
              0);
    EXPECT_EQ(ReadFile("/tmp/pre_ran"), "/fs/usb0/\n");
    EXPECT_TRUE(Exists("/tmp/post_ran"));
}

TEST_F(AppInstall, FailingPreScriptStopsBeforeThePartition) {
    EXPECT_EQ(
        Install(AppSpec(R"(, "pre_script": {"name": "pre.sh", "text": "#!/bin/sh\nexit 3\n"})")),
        SCRIPT_INSTALL_ERROR);
    EXPECT_TRUE(NothingInstalled());
}

TEST_F(AppInstall, FreeSpaceEqualToThePackageIsNotEnough) {
    qel_test::ImageStoreMount store(2048);
    if (!store.Mounted()) {
        GTEST_SKIP() << "no file system can be mounted here";
    }
    const std::string archive = factory_.Build(kAppSpec);
    StagedPackage staged(archive, factory_.SignedInf(archive), 0);
    const uint64_t free = OVRA_CheckFreeSpace("/fs/images/");
    ASSERT_GT(free, 0u);
    staged.Record().total_size = free;
    EXPECT_EQ(OVRA_Install_Apps(&installer_), MEM_NOSPACE_TO_EXTRACT);
    EXPECT_TRUE(NothingInstalled());
    EXPECT_FALSE(Exists(std::string(OVRA_EXTRACT_APPS_DIR) + "apps.tar.gz"));
    staged.Record().total_size = free - 1;
    EXPECT_EQ(OVRA_Install_Apps(&installer_), 0);
}

TEST(Untar, RefusesWithoutRunningTar) {
    qel_test::TempDir dir;
    qel_test::TempDir content;
    content.Write("file", "data");
    const std::string archive = dir / "a.tar.gz";
    ASSERT_EQ(qel_test::Run({"tar", "-c", "-z", "-f", archive, "-C", content.Path(), "file"}), 0);
    EXPECT_EQ(OVRA_Untar_Files(nullptr, archive.c_str(), "/tmp/no_such_dir/"), PKG_UNTAR_FAILURE);
    g_eCallActive = 1;
    EXPECT_EQ(OVRA_Untar_Files(nullptr, archive.c_str(), dir.Path().c_str()), PKG_UNTAR_FAILURE);
    g_eCallActive = 0;
    EXPECT_EQ(OVRA_Untar_Files(nullptr, archive.c_str(), dir.Path().c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "file"), "data");
}

}  // namespace
