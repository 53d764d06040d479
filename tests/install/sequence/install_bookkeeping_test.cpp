// Bookkeeping operations of the installation: Version.inf totals and utility
// marks, leftover package removal, the passive partition as the target.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "install/checks/version_inf.h"
#include "install/sequence/install_bookkeeping.h"
#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"

namespace {

// The two sizes, 100 and 23, add up to the 123 that both parse functions must report as
// total_size.
const char* const kInf =
    "Varnek Part Number = QPN1\nVersion Number = 1.0\nType = PopUpUtility\n"
    "File1 = run.sh\nFile1 Hash Value = 00\nFile1 Size = 100\n"
    "File2 = data.bin\nFile2 Hash Value = 00\nFile2 Size = 23\n";

TEST(InstallBookkeeping, VersionParseTotalsSizesAndMarksUtilitiesOnlyInTheInstallerForm) {
    qel_test::TempDir dir;
    const std::string inf = dir.Write("Version.inf", kInf);
    install_test::TestInstaller installer(OVRA_UPDATE_USB);
    // The data object is shared by the whole process, so the marks are cleared first.
    // version_index picks the slot a mark lands in, here utility[3].
    InstallerData& data = *OVRA_Installer::GetDataObj();
    data.utility.fill(0);
    data.version_index = 3;

    // This form delivers the same total but must leave the utility marks alone.
    OVRA_InfData fromUsb;
    EXPECT_EQ(OVRA_VersionParse_QPN_from_USB(&installer, inf.c_str(), fromUsb), 0);
    EXPECT_EQ(fromUsb.total_size, 123u);
    EXPECT_EQ(data.utility[3], 0);

    OVRA_InfData record;
    EXPECT_EQ(OVRA_VersionParse_QPN(&installer, inf.c_str(), record), 0);
    EXPECT_EQ(record.total_size, 123u);
    EXPECT_EQ(data.utility[3], 1);
    // Without this reset, the mark from the successful parse would hide whether the failing one
    // below sets it.
    data.utility.fill(0);

    // A parse failure is returned before anything is marked.
    const std::string bad = dir.Write("Bad.inf", std::string(kInf) + "File3 Size = 10\n");
    // The third entry has a size but no name, hence VER_FILENAME_EMPTY. The two complete entries
    // before it do not earn the package a mark.
    OVRA_InfData refused;
    EXPECT_EQ(OVRA_VersionParse_QPN(&installer, bad.c_str(), refused), VER_FILENAME_EMPTY);
    EXPECT_EQ(data.utility[3], 0);
}

TEST(InstallBookkeeping, LeftoverPackagesGoOnlyWhenAnInstallationWasUnderWay) {
    install_test::MakeUnitFolders();
    install_test::PersistedRecords records;
    const std::string pkg = std::string(OVRA_INSTALL_CACHE_DIR) + "a.tar.gz";
    // The suffix is matched regardless of case, while keep.txt is no package and has to survive.
    const std::string upper = std::string(OVRA_INSTALL_CACHE_DIR) + "B.TAR.GZ";
    const std::string other = std::string(OVRA_INSTALL_CACHE_DIR) + "keep.txt";
    for (const auto& p : {pkg, upper, other}) {
        qel_test::WriteFile(p, "x");
    }
    // The return value is 0 whether or not anything is deleted, so only the files show the effect
    // of the flag.
    ObjInstall_session->install_status_flag = 0;
    EXPECT_EQ(ovra_remove_InstalledPacks(nullptr), 0);
    EXPECT_TRUE(qel_test::Exists(pkg));
    ObjInstall_session->install_status_flag = 1;
    EXPECT_EQ(ovra_remove_InstalledPacks(nullptr), 0);
    EXPECT_FALSE(qel_test::Exists(pkg));
    EXPECT_FALSE(qel_test::Exists(upper));
    EXPECT_TRUE(qel_test::Exists(other));
}

TEST(InstallBookkeeping, ApplicationsGoToThePassivePartition) {
    std::strcpy(gact_part, "/dev/hd0t177");
    std::strcpy(gpass_part, "/dev/hd0t178");
    // A different starting value makes the switch to the passive partition visible.
    std::strcpy(app_path, "/fs/mp/");
    EXPECT_EQ(OVRA_SaveBkupInFS_QPN(nullptr), 0);
    EXPECT_STREQ(app_path, "/dev/hd0t178");
    EXPECT_EQ(OVRA_Update_Utility_QPN(nullptr, nullptr, "/dev/hd0t178"), -2);
}

}  // namespace
