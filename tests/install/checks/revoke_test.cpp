// Revoke lists: names read from the unit's two revoke files mark the packages of the
// selected section.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/checks/ovra_revoke.h"
#include "install/manifest/lst_parse_entry.h"
#include "install/sequence/installer.h"
#include "platform/kxlog.h"
#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"
#include "tests/platform/unitroot_support.h"

namespace {

const std::string kManifest = "/fs/images/ovra_cache/install.lst";

class Revoke : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        install_test::MakeUnitFolders();
        std::filesystem::remove(OVRA_REVOKE_FILE_SYSTEM);
        std::filesystem::remove(OVRA_REVOKE_FILE_DATA);
    }

    // Parses a USB manifest whose packages are Halvo/<name> for each name.
    void ParsePackages(const std::vector<std::string>& names) {
        std::string text = "[LUMOGen3.0_ALL]\n";
        for (size_t i = 0; i < names.size(); ++i) {
            text += "Open" + std::to_string(i + 1) + " = Halvo/" + names[i] + "\n";
        }
        qel_test::WriteFile(kManifest, text);
        installer_.manifest = kManifest;
        ASSERT_EQ(OVRA_ParseLSTFile(&installer_), 0);
    }

    std::vector<int> Revoked(size_t count) {
        std::vector<int> out;
        for (size_t i = 0; i < count; ++i) {
            out.push_back(OVRA_Installer::GetDataObj()->revoked[i]);
        }
        return out;
    }

    install_test::TestInstaller installer_{OVRA_UPDATE_USB};
};

TEST_F(Revoke, NamesOfBothFilesMarkThePackagesTheyName) {
    const std::vector<std::string> packages = {"pkg_a.tar.gz", "pkg_b.tar.gz", "pkg_c.tar.gz",
                                               "pkg_d.tar.gz", "pkg_e.TAR.GZ", "a.gz",
                                               "pkg_f.tar.gz"};
    ParsePackages(packages);
    qel_test::WriteFile(OVRA_REVOKE_FILE_SYSTEM,
                        "pkg_a \t\r\n"    // trailing blanks and CR drop out
                        " pkg_b\n"        // a leading blank stays part of the name
                        "pkg_c.tar.gz\n"  // compared without the package's ending
                        "\n"              // ignored
                        "pkg_e\n"         // the ending is cut by length, not by text
                        "a.gz\n");        // too short to carry the ending: compared whole
    qel_test::WriteFile(OVRA_REVOKE_FILE_DATA, "PKG_D\npkg_f");  // case counts; no final LF
    qel::LogCapture capture;
    EXPECT_EQ(OVRA_Revoke(&installer_), 0);
    EXPECT_EQ(Revoked(packages.size()), (std::vector<int>{1, 0, 0, 0, 1, 1, 1}));
    EXPECT_TRUE(capture.Contains("pkg_a is present in the revoke file"));
    EXPECT_TRUE(capture.Contains("pkg_b is not present in the revoke file"));
}

TEST_F(Revoke, WithoutRevokeFilesEarlierMarksAreCleared) {
    ParsePackages({"pkg_a.tar.gz", "pkg_b.tar.gz"});
    qel_test::WriteFile(OVRA_REVOKE_FILE_DATA, "pkg_b\n");
    ASSERT_EQ(OVRA_Revoke(&installer_), 0);
    ASSERT_EQ(Revoked(2), (std::vector<int>{0, 1}));
    std::filesystem::remove(OVRA_REVOKE_FILE_DATA);
    qel::LogCapture capture;
    EXPECT_EQ(OVRA_Revoke(&installer_), 0);
    EXPECT_EQ(Revoked(2), (std::vector<int>{0, 0}));
    EXPECT_TRUE(capture.Contains("There is no revoked file, installation is continued"));
}

TEST_F(Revoke, ListHoldsEachNameOnceInFileOrder) {
    qel_test::WriteFile(OVRA_REVOKE_FILE_SYSTEM, "one\ntwo\none\n\n");
    qel_test::WriteFile(OVRA_REVOKE_FILE_DATA, "three\ntwo  \n");
    std::vector<std::string> list;
    OVRA_ParseRevokeList(&installer_, list, OVRA_REVOKE_FILE_SYSTEM);
    OVRA_ParseRevokeList(&installer_, list, OVRA_REVOKE_FILE_DATA);
    OVRA_ParseRevokeList(&installer_, list, "/fs/rwdata/.Revoke/missing.txt");
    EXPECT_EQ(list, (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
