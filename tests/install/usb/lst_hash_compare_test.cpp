// Whether a stick carries the persisted directive: digests of the cached directive and
// the stick's manifest, what goes when they differ, and the comparison after a restart.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "install/manifest/lst_parse_entry.h"
#include "install/sequence/installer_data.h"
#include "install/usb/lst_hash_compare.h"
#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"
#include "tests/platform/unitroot_support.h"

namespace {

const std::string kCache = "/fs/images/ovra_cache/";
const std::string kInstallCache = "/fs/images/ovra_installcache/";
const std::string kDirective = kCache + "install.lst";
const std::string kStick = "/fs/usb0/";
const std::string kVin = "1ABCDEFGH12345678";
const std::string kLst = "[LUMOGen3.0_ALL]\nOpen1 = Halvo/a.tar.gz\n";

// Each test starts from the unit's folders, a stick mounted at kStick, a known VIN and its own
// persisted records. FillCaches and SetDirective then build the state that the comparison reads:
// the cached files, and the path of the directive in the install session.
class DirectiveCompare : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        install_test::MakeUnitFolders();
        install_test::SetUsbMountPoint(kStick);
        records_ = std::make_unique<install_test::PersistedRecords>();
        std::memcpy(vindata, kVin.data(), kVin.size());
        vindata[kVin.size()] = '\0';
    }

    static void SetDirective(const std::string& path) {
        // The whole field is zeroed first, so an empty or shorter path leaves no tail of the one
        // before.
        std::memset(ObjInstall_session->path, 0, sizeof(ObjInstall_session->path));
        std::strcpy(ObjInstall_session->path, path.c_str());
    }

    // The cache as an installation of the directive leaves it.
    static void FillCaches() {
        // The stick is emptied as well, so a manifest written for one case cannot answer for the
        // next.
        std::filesystem::remove_all("/fs/usb0");
        std::filesystem::create_directories("/fs/usb0");
        qel_test::WriteFile(kDirective, kLst);
        qel_test::WriteFile(kDirective + ".trans", "next phase");
        qel_test::WriteFile(kCache + "CU_BOM.lst", "bom");
        qel_test::WriteFile(kCache + "Decoded_ODL.xml", "odl");
        qel_test::WriteFile(kInstallCache + "a.tar.gz", "package");
        qel_test::WriteFile(kInstallCache + "B.TAR.GZ", "package");
        qel_test::WriteFile(kInstallCache + "notes.txt", "notes");
    }

    // Not the opposite of NothingRemoved: each of the two asks for every one of its files. A
    // removal that stops halfway makes both false, and the table test, which expects exactly one
    // of them to hold, then fails.
    static bool OldDirectiveGone() {
        return !qel_test::Exists(kDirective) && !qel_test::Exists(kDirective + ".trans") &&
               !qel_test::Exists(kCache + "CU_BOM.lst") &&
               !qel_test::Exists(kInstallCache + "a.tar.gz") &&
               !qel_test::Exists(kInstallCache + "B.TAR.GZ");
    }

    static bool NothingRemoved() {
        return qel_test::Exists(kDirective) && qel_test::Exists(kDirective + ".trans") &&
               qel_test::Exists(kCache + "CU_BOM.lst") &&
               qel_test::Exists(kInstallCache + "a.tar.gz") &&
               qel_test::Exists(kInstallCache + "B.TAR.GZ");
    }

    std::unique_ptr<install_test::PersistedRecords> records_;
};

TEST_F(DirectiveCompare, SameStickMatchesAndAnyOtherClearsTheOldDirective) {
    std::string changed = kLst;
    // The last character is the newline, so this turns the z of .gz into x. The length stays the
    // same, and only a comparison of content can tell the two manifests apart.
    changed[changed.size() - 2] = 'x';
    struct Case {
        const char* what;
        int mode;
        std::vector<std::pair<std::string, std::string>> stick;  // file name, content
        int result;
        bool cleared;
    };
    // The result -2 does not by itself mean that files went. With a manifest that differs, or a
    // missing VIN manifest, the old directive is cleared; with no USB manifest on the stick, or
    // with the mode of a download, everything stays.
    const Case cases[] = {
        {"same install.lst", OVRA_MODE_USB, {{"install.lst", kLst}}, 0, false},
        {"one byte differs", OVRA_MODE_USB, {{"install.lst", changed}}, -2, true},
        {"install.lst is compared, not autoinstall.lst",
         OVRA_MODE_USB,
         {{"install.lst", kLst}, {"autoinstall.lst", changed}},
         0,
         false},
        {"install.lst differs beside an equal autoinstall.lst",
         OVRA_MODE_USB,
         {{"install.lst", changed}, {"autoinstall.lst", kLst}},
         -2,
         true},
        {"same autoinstall.lst", OVRA_MODE_USB, {{"autoinstall.lst", kLst}}, 0, false},
        {"no manifest on the stick", OVRA_MODE_USB, {}, -2, false},
        {"same VIN manifest", OVRA_MODE_USB_PROVISIONING, {{kVin + ".lst", kLst}}, 0, false},
        {"no VIN manifest", OVRA_MODE_USB_PROVISIONING, {{"install.lst", kLst}}, -2, true},
        {"mode of a download", OVRA_MODE_WIFI_CONSUMER, {{"install.lst", kLst}}, -2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FillCaches();
        for (const auto& [name, content] : c.stick) {
            qel_test::WriteFile(kStick + name, content);
        }
        SetDirective(kDirective);
        EXPECT_EQ(OVRA_CalculateCompare_Hash_Lst(c.mode), c.result);
        EXPECT_EQ(OldDirectiveGone(), c.cleared);
        EXPECT_EQ(NothingRemoved(), !c.cleared);
        // Both survive in every case, also when the old directive is cleared: the removal picks
        // files and does not empty the folders.
        EXPECT_TRUE(qel_test::Exists(kCache + "Decoded_ODL.xml"));
        EXPECT_TRUE(qel_test::Exists(kInstallCache + "notes.txt"));
    }
}

TEST_F(DirectiveCompare, WithoutAPersistedDirectiveNothingIsRemoved) {
    // An empty path and a path to a file that does not exist count alike as no directive. The
    // stick carries the same text as the cached install.lst, so the -2 comes from the record
    // alone.
    for (const std::string& directive : {std::string(), kCache + "gone.lst"}) {
        FillCaches();
        qel_test::WriteFile(kStick + "install.lst", kLst);
        SetDirective(directive);
        EXPECT_EQ(OVRA_CalculateCompare_Hash_Lst(OVRA_MODE_USB), -2) << directive;
        EXPECT_TRUE(NothingRemoved()) << directive;
    }
}

// Two files that both give no digest are no match.
TEST_F(DirectiveCompare, AnUnreadableDirectiveDoesNotMatchAMissingManifest) {
    FillCaches();
    // A folder of this name exists but gives no content to digest, and FillCaches left the stick
    // without a VIN manifest. Taking two missing digests as equal would report the same stick.
    std::filesystem::create_directories(kCache + "unreadable.lst");
    SetDirective(kCache + "unreadable.lst");
    EXPECT_EQ(OVRA_CalculateCompare_Hash_Lst(OVRA_MODE_USB_PROVISIONING), -2);
    EXPECT_FALSE(qel_test::Exists(kInstallCache + "a.tar.gz"));
}

// The directive of a transaction is the writer's ".old" copy; its transaction manifest
// is named after the manifest. Both survive a restart in the persisted sessions.
TEST_F(DirectiveCompare, TransactionDirectiveIsComparedAndClearedAfterARestart) {
    const std::string text =
        "[LUMOGen3.0_PRODUCT_1]\nOpen1 = Halvo/img.tar.gz\n"
        "[LUMOGen3.0_14.20.07]\nOpen1 = Halvo/bld.tar.gz\nOptions = Include, Transaction\n";
    FillCaches();
    // FillCaches wrote a .trans file of its own. It goes first, so the one asserted below can only
    // come from the parsing.
    std::filesystem::remove(kDirective + ".trans");
    qel_test::WriteFile(kDirective, text);
    qel_test::WriteFile(kStick + "install.lst", text);
    install_test::TestInstaller installer(OVRA_UPDATE_USB);
    installer.manifest = kDirective;
    ASSERT_EQ(OVRA_ParseLSTFile(&installer), 0);
    ASSERT_TRUE(qel_test::Exists(kDirective + ".trans"));
    ASSERT_TRUE(qel_test::Exists(kDirective + ".old"));

    // The restart reads the sessions back from the persisted records, so the .old path checked
    // next is what the parsing stored and not just a value left in memory.
    records_->Restart();
    EXPECT_EQ(install_test::SessionPath(ObjInstall_session->path, sizeof(ObjInstall_session->path)),
              kDirective + ".old");
    EXPECT_EQ(OVRA_CalculateCompare_Hash_Lst(OVRA_MODE_USB), 0);
    EXPECT_TRUE(qel_test::Exists(kDirective + ".trans"));

    records_->Restart();
    // One appended line is enough to change the digest. The record names only the .old copy, yet
    // the manifest, its .trans and the cached package have to go with it.
    qel_test::WriteFile(kStick + "install.lst", text + "; another directive\n");
    EXPECT_EQ(OVRA_CalculateCompare_Hash_Lst(OVRA_MODE_USB), -2);
    EXPECT_FALSE(qel_test::Exists(kDirective + ".old"));
    EXPECT_FALSE(qel_test::Exists(kDirective + ".trans"));
    EXPECT_FALSE(qel_test::Exists(kDirective));
    EXPECT_FALSE(qel_test::Exists(kInstallCache + "a.tar.gz"));
    EXPECT_TRUE(qel_test::Exists(kCache + "Decoded_ODL.xml"));
}

}  // namespace
