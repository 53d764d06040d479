// Include and Transaction options: sections joined to the selected one, the transaction
// manifest written beside the cached manifest and read back phase by phase, and the
// state left behind when the writer fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "install/manifest/lst_model.h"
#include "install/manifest/lst_parse_entry.h"
#include "install/sequence/installer.h"
#include "platform/kxlog.h"
#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"
#include "tests/platform/unitroot_support.h"

namespace {

using install_test::SessionPath;

const std::string kManifest = "/fs/images/ovra_cache/install.lst";
// These three headings stand in order of preference: the image section is selected when present,
// then the build section, and ALL when it stands alone. The tests choose the selected section by
// leaving headings out.
const std::string kImage = "[LUMOGen3.0_PRODUCT_1]";
const std::string kBuild = "[LUMOGen3.0_14.20.07]";
const std::string kAll = "[LUMOGen3.0_ALL]";

// A section line with `count` packages named <prefix>_<n>, optional Key and IV entries
// and an Options line.
std::string Section(const std::string& line, int count, const std::string& prefix,
                    const std::string& options, bool keys = false) {
    std::string text = line + "\n";
    for (int n = 1; n <= count; ++n) {
        const std::string i = std::to_string(n);
        text += "Item" + i + " = " + prefix + " package " + i + "\n";
        text += "Open" + i + " = Halvo/" + prefix + "_" + i + ".tar.gz\n";
        if (keys) {
            text += "Key" + i + " = " + prefix + "key" + i + "\n";
            text += "IV" + i + " = " + prefix + "iv" + i + "\n";
        }
    }
    // An empty string leaves the Options line out altogether, rather than writing one without
    // values.
    if (!options.empty()) {
        text += "Options = " + options + "\n";
    }
    return text;
}

class LstTransaction : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        install_test::MakeUnitFolders();
        install_test::EmptyCaches();  // no manifest, transaction or copy of a test before
        records_ = std::make_unique<install_test::PersistedRecords>();
    }

    InstallerData& Data() { return *OVRA_Installer::GetDataObj(); }
    OVRA_Lst& Lst() { return *Data().get_lstObj_pointer(); }
    const OVRA_Section_tag& Selected() {
        const OVRA_Section_tag* s = Lst().get_ObjSection(Lst().get_Section_version_value());
        // EXPECT_NE is used because this function returns a value, and GoogleTest allows ASSERT_NE
        // in void functions only.
        EXPECT_NE(s, nullptr);
        return *s;
    }

    // Writes the manifest into the cache and runs the manifest step on it.
    int Parse(const std::string& text, uint32_t type = OVRA_UPDATE_USB) {
        qel_test::WriteFile(kManifest, text);
        // The new installer is built before the assignment destroys the previous one, so the two
        // overlap for a moment.
        installer_ = std::make_unique<install_test::TestInstaller>(type);
        installer_->manifest = kManifest;
        // The step returns 0 even when an Include is refused or the transaction writer fails.
        // Tests of those cases therefore have to look at the log, the package counts and the files
        // as well.
        return ParseManifestfile(installer_.get(), kManifest);
    }

    std::unique_ptr<install_test::PersistedRecords> records_;
    std::unique_ptr<install_test::TestInstaller> installer_;
};

TEST_F(LstTransaction, IncludedSectionsJoinTheImageSectionInOrderWithTheirKeys) {
    const std::string text = Section(kImage, 2, "img", "SilentInstall") +
                             Section(kBuild, 2, "bld", "Include", true) +
                             Section(kAll, 1, "all", "Include, AutoInstall");
    ASSERT_EQ(Parse(text), 0);
    const OVRA_Section_tag& s = Selected();
    EXPECT_EQ(Lst().get_Section_version_value(), LST_SECTION_IMAGE_VERSION);
    ASSERT_EQ(s.open_count, 5);
    const char* opens[] = {"Halvo/img_1.tar.gz", "Halvo/img_2.tar.gz", "Halvo/bld_1.tar.gz",
                           "Halvo/bld_2.tar.gz", "Halvo/all_1.tar.gz"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.Open[i], opens[i]) << i;
    }
    // Item and Open count from 0, but Key and IV count from 1 as in the manifest. The first build
    // package becomes the third of the joined list: Item[2] and Open[2], with Key[3]. The ALL
    // package has no key, so Key[5] must stay empty and not pick up one from the build section.
    EXPECT_EQ(s.Item[2], "bld package 1");
    // Package i is decrypted with Key[i+1] and IV[i+1].
    EXPECT_EQ(s.Key[3], "bldkey1");
    EXPECT_EQ(s.IV[4], "bldiv2");
    EXPECT_TRUE(s.Key[5].empty());
    // Included packages get a cache target too, built from the file name without its Halvo folder.
    EXPECT_EQ(Data().copy_to_cache[4], "/fs/images/ovra_installcache/all_1.tar.gz");
    // Include without Transaction joins the sections in memory and leaves no flag and no file
    // behind.
    EXPECT_EQ(Data().get_transaction_flag(), 0);
    EXPECT_FALSE(qel_test::Exists(kManifest + ".trans"));
    EXPECT_FALSE(qel_test::Exists(kManifest + ".old"));
}

TEST_F(LstTransaction, IncludeThatWouldPassTenPackagesIsRefusedWhole) {
    struct Case {
        int image;
        int build;
        int expectedCount;
        int includeResult;
    };
    // The limit applies to the sum: 5 + 5 = 10 is joined, while 6 + 5 = 11 is refused and the
    // count stays 6 instead of being filled up to 10. Of includeResult, this test uses just
    // whether it is zero.
    const Case cases[] = {
        {5, 5, 10, 0},
        {6, 5, 6, -2},
        {10, 1, 10, -2},
    };
    for (const Case& c : cases) {
        qel::LogCapture capture;
        ASSERT_EQ(
            Parse(Section(kImage, c.image, "img", "") + Section(kBuild, c.build, "bld", "Include")),
            0);
        EXPECT_EQ(Selected().open_count, c.expectedCount) << c.image << "+" << c.build;
        EXPECT_EQ(
            capture.Contains("The Include option is set and appended to the preferred section"),
            c.includeResult == 0);
        if (c.includeResult != 0) {
            EXPECT_TRUE(capture.Contains("cannot be included"));
            EXPECT_EQ(Selected().Open[c.image - 1],
                      "Halvo/img_" + std::to_string(c.image) + ".tar.gz");
        }
    }
}

TEST_F(LstTransaction, AllSelectedIncludesNothing) {
    ASSERT_EQ(Parse(Section(kAll, 1, "all", "Include, Transaction")), 0);
    // ALL is last in the order, so no section is left to join or to write. The call is made
    // directly because Parse() does not pass this result on.
    EXPECT_EQ(Lst().OVRA_SetIncludeOption(installer_.get(), kManifest), -2);
    EXPECT_EQ(Selected().open_count, 1);
    EXPECT_FALSE(qel_test::Exists(kManifest + ".trans"));
}

TEST_F(LstTransaction, BuildAndAllTransactionsAreWrittenWithAnOldCopyAndPersisted) {
    const std::string text = Section(kImage, 1, "img", "SilentInstall") +
                             Section("[LUMOGen3.0_14.20.07, ESN=ABCD1234]", 2, "bld",
                                     "SilentInstall, Delay, Include, Transaction", true) +
                             Section(kAll, 1, "all", "Include, Transaction, RenameLst");
    qel::LogCapture capture;
    ASSERT_EQ(Parse(text), 0);
    EXPECT_TRUE(capture.Contains("Transaction option is handled"));
    // With Transaction set, the later sections go to the file instead of being joined to the
    // selected one.
    EXPECT_FALSE(
        capture.Contains("The Include option is set and appended to the preferred section"));
    EXPECT_EQ(Selected().open_count, 1) << "the later phases are not installed now";
    EXPECT_EQ(Data().get_transaction_flag(), 1);

    // The text is compared byte by byte, so the uneven spacing around the commas matters. Options
    // come out in the writer's own order: the ALL section was given Include, Transaction,
    // RenameLst and is written with RenameLst first. An Options line has no line end, so the LF in
    // front of each heading is what separates the sections. Key and IV lines are left out for a
    // package that has none.
    const std::string expected =
        "\n[LUMOGen3.0_14.20.07, ESN=ABCD1234]\n"
        "Item1 = bld package 1\nOpen1 = Halvo/bld_1.tar.gz\nKey1 = bldkey1\nIV1 = bldiv1\n"
        "Item2 = bld package 2\nOpen2 = Halvo/bld_2.tar.gz\nKey2 = bldkey2\nIV2 = bldiv2\n"
        "Options = SilentInstall ,Delay , Include , Transaction , "
        "\n[LUMOGen3.0_ALL]\n"
        "Item1 = all package 1\nOpen1 = Halvo/all_1.tar.gz\n"
        "Options = RenameLst , Include , Transaction , ";
    EXPECT_EQ(qel_test::ReadFile(kManifest + ".trans"), expected);
    EXPECT_EQ(qel_test::ReadFile(kManifest + ".old"), text);
    EXPECT_FALSE(qel_test::Exists(kManifest + ".trans.temp"));

    const std::string old = kManifest + ".old";
    EXPECT_EQ(SessionPath(ObjTrans_session->path, sizeof(ObjTrans_session->path)), old);
    EXPECT_EQ(SessionPath(ObjInstall_session->path, sizeof(ObjInstall_session->path)), old);
    // The checks above read the records in memory; those after Restart show that the same values
    // were also persisted.
    records_->Restart();
    EXPECT_EQ(ObjTrans_session->Transaction_flag, 1);
    EXPECT_EQ(ObjTrans_session->phase_installed, 0);
    EXPECT_EQ(ObjTrans_session->update_mode, OVRA_MODE_USB);
    EXPECT_EQ(SessionPath(ObjTrans_session->path, sizeof(ObjTrans_session->path)), old);
    EXPECT_EQ(SessionPath(ObjInstall_session->path, sizeof(ObjInstall_session->path)), old);
}

TEST_F(LstTransaction, TransactionManifestsReadBackPhaseByPhase) {
    const std::string text = Section(kImage, 1, "img", "") +
                             Section("[LUMOGen3.0_14.20.07, VIN=1ABC]", 2, "bld",
                                     "Include, Transaction, AutoInstall", true) +
                             Section(kAll, 2, "all", "Include, Transaction, SilentInstall");
    ASSERT_EQ(Parse(text), 0);

    // A later cycle moves the transaction manifest into the manifest's place.
    std::filesystem::rename(kManifest + ".trans", kManifest);
    // A separate model is used, so what is checked comes from the file and not from the sections
    // parsed before.
    OVRA_Lst readBack;
    ASSERT_EQ(readBack.OVRA_ParseAllSections(kManifest), 0);
    const OVRA_Section_tag* build = readBack.get_ObjSection(LST_SECTION_BUILD_NO);
    const OVRA_Section_tag* all = readBack.get_ObjSection(LST_SECTION_ALL);
    ASSERT_NE(build, nullptr);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(readBack.get_ObjSection(LST_SECTION_IMAGE_VERSION), nullptr);
    EXPECT_EQ(build->Section_name, "[LUMOGen3.0_14.20.07, VIN=1ABC]");
    EXPECT_EQ(build->VIN, "1ABC");
    EXPECT_EQ(build->open_count, 2);
    EXPECT_EQ(build->Item[1], "bld package 2");
    EXPECT_EQ(build->Open[1], "Halvo/bld_2.tar.gz");
    EXPECT_EQ(build->Key[2], "bldkey2");
    EXPECT_EQ(build->IV[1], "bldiv1");
    EXPECT_EQ(build->b_AutoInstall, 1);
    EXPECT_EQ(build->b_Include, 1);
    EXPECT_EQ(build->b_Transaction, 1);
    // SilentInstall belongs to the ALL section here and must not spill over into the build
    // section.
    EXPECT_EQ(build->b_SilentInstall, 0);
    EXPECT_EQ(all->open_count, 2);
    EXPECT_EQ(all->b_SilentInstall, 1);
    EXPECT_EQ(all->b_Include, 1);
    EXPECT_EQ(all->b_Transaction, 1);

    // Second phase: the Build_No section is installed, the ALL section goes on alone.
    const std::string directive =
        SessionPath(ObjInstall_session->path, sizeof(ObjInstall_session->path));
    installer_ = std::make_unique<install_test::TestInstaller>(OVRA_UPDATE_USB);
    // Parse() cannot be used for the later phases, since it would overwrite the manifest that was
    // just moved into place. The path is therefore set by hand.
    Data().manifest_path = kManifest;
    // The build heading carries VIN=1ABC, and this test expects that section to be selected, so
    // the vehicle data is set to the same value first. The copy leaves the last byte of the buffer
    // alone.
    std::strncpy(vindata, "1ABC", sizeof(vindata) - 1);
    ASSERT_EQ(ParseManifestfile(installer_.get(), kManifest), 0);
    EXPECT_EQ(Lst().get_Section_version_value(), LST_SECTION_BUILD_NO);
    EXPECT_EQ(Selected().open_count, 2);
    // ALL is now the only section written, and its Options line loses Include and Transaction,
    // which it still had when written behind the build section. In the next phase it is then a
    // plain section with nothing to follow.
    EXPECT_EQ(qel_test::ReadFile(kManifest + ".trans"),
              "\n[LUMOGen3.0_ALL]\nItem1 = all package 1\nOpen1 = Halvo/all_1.tar.gz\n"
              "Item2 = all package 2\nOpen2 = Halvo/all_2.tar.gz\nOptions = SilentInstall ,");
    // The two records part here: the transaction record now names the manifest itself, while the
    // install record still names the .old copy from the first phase.
    EXPECT_EQ(SessionPath(ObjTrans_session->path, sizeof(ObjTrans_session->path)), kManifest);
    EXPECT_EQ(SessionPath(ObjInstall_session->path, sizeof(ObjInstall_session->path)), directive)
        << "without an .old copy the persisted directive stays";
    EXPECT_EQ(qel_test::ReadFile(kManifest + ".old"), text) << "the first phase's copy is kept";

    // Third phase: the ALL section stands alone and is installed.
    std::filesystem::rename(kManifest + ".trans", kManifest);
    installer_ = std::make_unique<install_test::TestInstaller>(OVRA_UPDATE_USB);
    ASSERT_EQ(ParseManifestfile(installer_.get(), kManifest), 0);
    EXPECT_EQ(Lst().get_Section_version_value(), LST_SECTION_ALL);
    EXPECT_EQ(Selected().open_count, 2);
    EXPECT_EQ(Selected().b_SilentInstall, 1);
    EXPECT_FALSE(qel_test::Exists(kManifest + ".trans"));
}

TEST_F(LstTransaction, BuildSectionWrittenAloneHasTheOptionsLineWithoutLineEnd) {
    ASSERT_EQ(Parse(Section(kBuild, 1, "bld", "")), 0);
    OVRA_Section_tag& build = *Lst().get_ObjSection(LST_SECTION_BUILD_NO);
    // Assigning the lists does not change the count, so it is set by hand to match their three
    // entries.
    build.open_count = 3;
    build.Item = {"A", "", "C"};
    build.Open = {"Halvo/a.tar.gz", "Halvo/b.tar.gz", "Halvo/c.tar.gz"};
    build.b_SilentInstall = 1;
    build.b_Delay = 1;
    build.b_Include = 1;
    build.b_Transaction = 1;
    ASSERT_EQ(Lst().OVRA_CreateLSTFile(installer_.get(), LST_SECTION_BUILD_NO, kManifest), 0);
    // The empty second item is still written as "Item2 = ", which keeps the item numbers in step
    // with the Open numbers. Include and Transaction are set on the section but do not appear,
    // because it is written alone.
    EXPECT_EQ(qel_test::ReadFile(kManifest + ".trans"),
              "\n[LUMOGen3.0_14.20.07]\nItem1 = A\nOpen1 = Halvo/a.tar.gz\nItem2 = \n"
              "Open2 = Halvo/b.tar.gz\nItem3 = C\nOpen3 = Halvo/c.tar.gz\n"
              "Options = SilentInstall ,Delay , ");
}

TEST_F(LstTransaction, InvalidUpdateModeWritesNothing) {
    qel_test::WriteFile(kManifest, Section(kImage, 1, "img", "") +
                                       Section(kBuild, 1, "bld", "Include, Transaction") +
                                       Section(kAll, 1, "all", "Include, Transaction"));
    installer_ = std::make_unique<install_test::TestInstaller>(OVRA_UPDATE_USB);
    // The mode has to be changed after the installer is built and before the manifest step runs,
    // and Parse() leaves no room between the two.
    Data().set_UpdateMode_type(OVRA_MODE_NONE);
    qel::LogCapture capture;
    ASSERT_EQ(ParseManifestfile(installer_.get(), kManifest), 0);
    EXPECT_TRUE(capture.Contains("Invalid update Mode type!"));
    EXPECT_EQ(Data().get_transaction_flag(), 0);
    EXPECT_FALSE(qel_test::Exists(kManifest + ".trans"));
    EXPECT_FALSE(qel_test::Exists(kManifest + ".old"));
}

// A failed writer leaves no transaction behind: no flag, no session change, no files.
TEST_F(LstTransaction, FailedWriterRestoresTheStateBeforeIt) {
    struct Case {
        const char* what;
        std::function<void()> breakIt;
    };
    // Each case blocks one of the three names the writer needs. The folder holds a subfolder, so
    // it can be neither replaced by a file nor removed as an empty folder.
    const Case cases[] = {
        {"transaction name taken by a folder",
         [] { std::filesystem::create_directories(kManifest + ".trans/busy"); }},
        {"temporary name taken by a folder",
         [] { std::filesystem::create_directories(kManifest + ".trans.temp/busy"); }},
        {".old name taken by a folder",
         [] { std::filesystem::create_directories(kManifest + ".old/busy"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(kManifest + ".trans");
        std::filesystem::remove_all(kManifest + ".trans.temp");
        std::filesystem::remove_all(kManifest + ".old");
        c.breakIt();
        *ObjInstall_session = OVRA_InstallSession();
        std::strcpy(ObjInstall_session->path, "/fs/images/ovra_cache/previous.lst");
        ObjInstall_session->update_mode = OVRA_MODE_USB;
        // The earlier session is persisted as well as set in memory, so that the Restart below can
        // show whether the stored record survived the failure.
        ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_INSTALL_SESSION), 0);
        *ObjTrans_session = OVRA_TransSession();
        const OVRA_InstallSession installBefore = *ObjInstall_session;

        qel::LogCapture capture;
        ASSERT_EQ(Parse(Section(kImage, 1, "img", "") +
                        Section(kBuild, 1, "bld", "Include, Transaction")),
                  0);
        EXPECT_TRUE(capture.Contains("Error in handling the transaction option"));
        EXPECT_EQ(Data().get_transaction_flag(), 0);
        EXPECT_EQ(std::memcmp(ObjInstall_session, &installBefore, sizeof(installBefore)), 0);
        const OVRA_TransSession fresh;
        EXPECT_EQ(std::memcmp(ObjTrans_session, &fresh, sizeof(fresh)), 0);
        // The blocking folder itself may still be there, so these checks ask for a regular file
        // and not whether the name exists.
        EXPECT_FALSE(std::filesystem::is_regular_file(kManifest + ".trans"));
        EXPECT_FALSE(std::filesystem::is_regular_file(kManifest + ".trans.temp"));
        EXPECT_FALSE(std::filesystem::is_regular_file(kManifest + ".old"));
        // A failed transaction does not fall back to joining the build section, which would make
        // the count 2.
        EXPECT_EQ(Selected().open_count, 1);
        records_->Restart();
        EXPECT_EQ(SessionPath(ObjInstall_session->path, sizeof(ObjInstall_session->path)),
                  "/fs/images/ovra_cache/previous.lst");
        EXPECT_EQ(ObjTrans_session->Transaction_flag, 0);
    }
}

TEST_F(LstTransaction, RenameLstTakesTheFirstFreeOldName) {
    const std::string lst = "/fs/usb0/install.lst";
    struct Case {
        int existing;  // .old, then .old1 .. .old<existing-1> exist
        std::string expected;
    };
    // Names are tried as .old, .old1 and so on up to .old50. With 2 existing, .old and .old1 are
    // taken and .old2 is used. With 50, the last one taken is .old49, so .old50 is still free.
    // With 51 every name is taken and .old50 is overwritten, which the content check below shows
    // by reading "manifest" instead of "older".
    const Case cases[] = {
        {0, lst + ".old"},    {2, lst + ".old2"},   {11, lst + ".old11"},
        {50, lst + ".old50"}, {51, lst + ".old50"},
    };
    for (const Case& c : cases) {
        // The folder is emptied for each case, since an old name left from the case before would
        // shift the first free one.
        std::filesystem::remove_all("/fs/usb0");
        std::filesystem::create_directories("/fs/usb0");
        for (int n = 0; n < c.existing; ++n) {
            qel_test::WriteFile(lst + ".old" + (n == 0 ? std::string() : std::to_string(n)),
                                "older");
        }
        qel_test::WriteFile(lst, "manifest");
        EXPECT_EQ(Lst().OVRA_Rename_Lst(lst.c_str()), 1) << c.existing;
        EXPECT_EQ(qel_test::ReadFile(c.expected), "manifest") << c.existing;
        EXPECT_FALSE(qel_test::Exists(lst));
    }
    // A missing file gives 0, in contrast to the 1 of a completed rename.
    EXPECT_EQ(Lst().OVRA_Rename_Lst("/fs/usb0/missing.lst"), 0);
}

}  // namespace
