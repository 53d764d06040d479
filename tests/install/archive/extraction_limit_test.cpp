// What a package's extraction may write: the sizes of its listed files and its
// version file. An archive that holds more is refused when the member that goes
// beyond the limit comes, before any of it is written, and what came before is
// taken back.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "frame/ovra_partitions.h"
#include "install/archive/archive_extract.h"
#include "install/archive/extract_dirs.h"
#include "install/checks/version_inf.h"
#include "install/installer_result.h"
#include "install/targets/app_install.h"
#include "platform/kxlog.h"
#include "tests/common/test_files.h"
#include "tests/install/factory_package_support.h"
#include "tests/install/installer_support.h"
#include "tests/install/version_check_support.h"

namespace {

namespace fs = std::filesystem;
using qel_test::TempDir;

// An archive of two files made by tar: "a" (100 bytes) before "b" (200 bytes).
std::string TwoFiles(const TempDir& root) {
    TempDir content;
    content.Write("a", std::string(100, 'a'));
    content.Write("b", std::string(200, 'b'));
    const std::string archive = root / "two.tar.gz";
    EXPECT_EQ(qel_test::Run({"tar", "-c", "-z", "-f", archive, "-C", content.Path(), "a", "b"}), 0);
    return archive;
}

TEST(ExtractionLimit, TheArchiveMayWriteItsLimitAndNotOneByteMore) {
    TempDir root;
    const std::string archive = TwoFiles(root);
    struct Case {
        uint64_t limit;
        int result;
    };
    for (const Case& c :
         {Case{300, 0}, Case{299, PKG_UNTAR_FAILURE}, Case{99, PKG_UNTAR_FAILURE}}) {
        SCOPED_TRACE(c.limit);
        TempDir dir;
        qel::LogCapture log;
        EXPECT_EQ(OVRA_Untar_Files(nullptr, archive.c_str(), dir.Path().c_str(), c.limit),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(qel_test::ReadFile(dir / "b"), std::string(200, 'b'));
        } else {
            // "a" fitted and was written; it is taken back with the refusal.
            EXPECT_TRUE(fs::is_empty(dir.Path()));
            EXPECT_TRUE(log.Contains("would write more than the"));
        }
    }
    // One member alone is held to its own limit.
    TempDir dir;
    EXPECT_EQ(OVRA_Untar_Member(archive, dir.Path(), "b", 199), -2);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
    EXPECT_EQ(OVRA_Untar_Member(archive, dir.Path(), "b", 200), 0);
}

TEST(ExtractionLimit, IsTheListedSizesAndTheVersionFile) {
    OVRA_InfData record;
    record.file_count = 2;
    record.file_name[0] = "apps.tar.gz";
    record.file_size[0] = 1000;
    record.file_name[1] = "MLO";
    record.file_size[1] = 24;
    EXPECT_EQ(OVRA_ExtractionLimit(record), 1024 + OVRA_VERSION_FILE_MAX_BYTES);
    EXPECT_EQ(OVRA_ListedSize(record, "MLO"), 24u);
    EXPECT_EQ(OVRA_ListedSize(record, "QNX-IFS"), 0u);
    // A size no store could hold does not wrap the sum around.
    record.file_size[1] = ~uint64_t{0};
    EXPECT_EQ(OVRA_ExtractionLimit(record), ~uint64_t{0});
}

// A signed package of a few KiB whose archive also holds a large member that its
// file list does not name: refused (21) before that member is written, with
// nothing of the package left in the extraction directory.
TEST(ExtractionLimit, AnUnlistedLargeMemberRefusesTheApplicationPackage) {
    install_test::MakeUnitFolders();
    install_test::ResetInstallerData(0);
    ASSERT_TRUE(install_test::ResetUnit());
    ovra_get_app_active_passive_partiotions();
    install_test::PersistedRecords records;
    install_test::TestInstaller installer{0};
    install_test::PackageFactory factory;
    const std::string archive = factory.Build(
        R"({"name": "pkg_app", "part_number": "QPN-APP-001", "version": "2.1.0",
            "type": "Application",
            "app_files": {"bin/app": "#!/bin/sh\necho new app\n"},
            "extra_members": [{"name": "filler.bin", "size": 8388608}]})");
    install_test::StagedPackage staged(archive, factory.SignedInf(archive), 0);
    qel::LogCapture log;
    EXPECT_EQ(OVRA_Install_Apps(&installer), PKG_UNTAR_FAILURE);
    EXPECT_TRUE(log.Contains("member filler.bin would write more than the"));
    EXPECT_TRUE(fs::is_empty(OVRA_EXTRACT_APPS_DIR));
    EXPECT_EQ(installer.m_bApps_installed, 0);
}

}  // namespace
