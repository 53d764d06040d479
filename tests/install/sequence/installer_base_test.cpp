// The installer base's shared operations: VHM start rule, timing, package copy.
#include <gtest/gtest.h>

#include "install/sequence/installer.h"
#include "install/sequence/package_copier.h"
#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"

namespace {

// Makes the answer about the single utility settable, so the start rule can be tested without a
// manifest.
class OneUtilityInstaller : public install_test::TestInstaller {
  public:
    using TestInstaller::TestInstaller;
    bool HasOnlyOneUtility() override { return oneUtility; }
    bool oneUtility = false;
};

TEST(InstallerBase, VhmStartsForUsbAndWifiUnlessTheManifestIsOneUtility) {
    // The type decides first: 0, 1, 4 and 5 may start the VHM, 3 and 11 may not. A manifest with
    // one utility then turns a yes into a no, as the rows for 0 and 5 show.
    const struct {
        uint32_t type;
        bool oneUtility;
        bool starts;
    } cases[] = {
        {0, false, true},  {1, false, true}, {5, false, true}, {4, false, true},
        {3, false, false}, {0, true, false}, {5, true, false}, {11, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        OneUtilityInstaller installer(c.type);
        installer.oneUtility = c.oneUtility;
        EXPECT_EQ(isVHMToBeStarted(&installer), c.starts);
    }
    EXPECT_FALSE(isVHMToBeStarted(nullptr));
}

TEST(InstallerBase, TimerMeasuresFromStartToStop) {
    InstallTiming t;
    // The nanoseconds at the stop are smaller than at the start, so a second has to be borrowed:
    // 12.1 - 10.9 = 1.2.
    t.start = {10, 900000000};
    t.stop = {12, 100000000};
    EXPECT_DOUBLE_EQ(OVRA_Time_diff(&t), 1.2);
    EXPECT_EQ(StartTimer(&t), 0);
    EXPECT_EQ(StopTimer(&t), 0);
    // Start and stop follow each other directly, so only the sign can be checked.
    EXPECT_GE(OVRA_Time_diff(&t), 0.0);
    EXPECT_EQ(StartTimer(nullptr), -2);
}

TEST(InstallerBase, CopyLargeFileCopiesWholeAndRefusesMissingPaths) {
    qel_test::TempDir dir;
    const std::string src = dir.Write("pkg.tar.gz", std::string(300000, 'q'));
    EXPECT_EQ(OVRA_CopyLargeFile(src.c_str(), (dir / "copy").c_str()), 0);
    EXPECT_EQ(qel_test::ReadFile(dir / "copy"), qel_test::ReadFile(src));
    EXPECT_EQ(OVRA_CopyLargeFile(nullptr, (dir / "copy").c_str()), -2);
    EXPECT_EQ(OVRA_CopyLargeFile(src.c_str(), nullptr), -2);
    EXPECT_EQ(OVRA_CopyLargeFile((dir / "none").c_str(), (dir / "copy2").c_str()), -2);
    // A missing source must not leave an empty target behind.
    EXPECT_FALSE(qel_test::Exists(dir / "copy2"));
}

TEST(InstallerBase, ManagerSeesTheVhmFlagAndTheSilentOption) {
    // The flag is static and outlives the test, so it is cleared before and after use. The silent
    // option sits in the shared data object and is put back to 0 for the same reason.
    InstallerData::s_inVHMInstaller = false;
    EXPECT_FALSE(OVRA_Installer_InVHMMode());
    OVRA_Installer_SetInVHMMode();
    EXPECT_TRUE(OVRA_Installer_InVHMMode());
    InstallerData::s_inVHMInstaller = false;
    OVRA_Installer::GetDataObj()->set_silent_option(1);
    EXPECT_TRUE(OVRA_Installer_IsSilent());
    OVRA_Installer::GetDataObj()->set_silent_option(0);
    EXPECT_FALSE(OVRA_Installer_IsSilent());
}

}  // namespace
