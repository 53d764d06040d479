// The manifest step: section selection, the checks against the unit, the package paths
// by update type, package paths that would leave the stick or the cache, and the
// roll-back of a failed transaction phase.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_file_utils.h"
#include "install/installer_result.h"
#include "install/manifest/lst_model.h"
#include "install/manifest/lst_package_paths.h"
#include "install/manifest/lst_parse_entry.h"
#include "install/sequence/installer.h"
#include "install/update_types.h"
#include "platform/kxlog.h"
#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"
#include "tests/platform/unitroot_support.h"
#include "vehicle_data/ovra_dps.h"

namespace {

using install_test::SessionPath;

// The trailing slash matters, because file names are appended to these directories without a
// separator.
const std::string kCache = "/fs/images/ovra_cache/";
const std::string kInstallCache = "/fs/images/ovra_installcache/";
const std::string kManifest = kCache + "install.lst";

// Each test gets new unit folders, a mounted stick and persisted records. The installer data and
// the manifest model are reached through the static GetDataObj, so what a test sees there is
// shared state and not a member of the installer it built.
class LstParseEntry : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        install_test::MakeUnitFolders();
        install_test::SetUsbMountPoint("/fs/usb0/");
        records_ = std::make_unique<install_test::PersistedRecords>();
        // vindata is global, so a VIN set by one test would otherwise still be there in the next
        // one.
        std::memset(vindata, 0, sizeof(vindata));
    }

    InstallerData& Data() { return *OVRA_Installer::GetDataObj(); }
    OVRA_Lst& Lst() { return *Data().get_lstObj_pointer(); }

    // Runs the whole manifest step on the given text. The installer is replaced on each call and
    // kept in installer_ afterwards, so that a test can change its fields and run the step again
    // without a new set-up.
    int Parse(const std::string& text, uint32_t type = OVRA_UPDATE_USB) {
        qel_test::WriteFile(kManifest, text);
        installer_ = std::make_unique<install_test::TestInstaller>(type);
        installer_->manifest = kManifest;
        return OVRA_ParseLSTFile(installer_.get());
    }

    // Passes the bytes with their length, so an ESN made of NUL characters arrives whole. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    static void SetEsn(const std::string& esn) {
        ASSERT_EQ(ovra_dps_write_item(DPS_ITEM_ESN, reinterpret_cast<const uint8_t*>(esn.data()),
                                      static_cast<uint32_t>(esn.size())),
                  0);
    }

    std::unique_ptr<install_test::PersistedRecords> records_;
    std::unique_ptr<install_test::TestInstaller> installer_;
};

TEST_F(LstParseEntry, SelectsTheMostSpecificSectionAndChecksItAgainstTheUnit) {
    SetEsn("ESN12345");
    // The literal is 17 characters and a NUL, so this copy needs a vindata of at most 18 bytes.
    std::memcpy(vindata, "1ABCDEFGH12345678", sizeof(vindata));
    const std::string pkg = "Open1 = Halvo/a.tar.gz\n";
    struct Case {
        std::string text;
        int result;
        int section;  // the selected section; -1 when none was selected
    };
    // An image version or build number section is preferred to ALL. The row with [LUMOGen3.0_14]
    // and DE01=1.5 has only a Major_No and a Minor_No section, the latter because of the dot in
    // 1.5, and neither can be selected. An empty Open1 fails the step although Open2 is usable,
    // but the section is selected by then. With a lower-case ESN and a wrong VIN, the VIN is what
    // gets reported.
    const Case cases[] = {
        {"[LUMOGen3.0_ALL]\n" + pkg + "[LUMOGen3.0_PRODUCT_1]\n" + pkg, 0,
         LST_SECTION_IMAGE_VERSION},
        {"[LUMOGen3.0_ALL]\n" + pkg + "[LUMOGen3.0_14.20.07]\n" + pkg, 0, LST_SECTION_BUILD_NO},
        {"[LUMOGen3.0_ALL]\n" + pkg, 0, LST_SECTION_ALL},
        {"[LUMOGen3.0_14]\n" + pkg + "[LUMOGen3.0_ALL, DE01=1.5]\n" + pkg,
         LST_ERR_NO_APPROPRIATE_SECTION, -1},
        {"[LUMOGen3.0_ALL]\nOpen1 = \nOpen2 = Halvo/b.tar.gz\n", LST_ERR_NO_OPEN1_PARAM,
         LST_SECTION_ALL},
        {"[LUMOGen3.0_ALL, ESN=ESN12345, VIN=1ABCDEFGH12345678]\n" + pkg, 0, LST_SECTION_ALL},
        {"[LUMOGen3.0_ALL, ESN=ESN99999]\n" + pkg, VER_ESN_MISMATCH, LST_SECTION_ALL},
        {"[LUMOGen3.0_ALL, VIN=1ABCDEFGH00000000]\n" + pkg, VER_VIN_MISMATCH, LST_SECTION_ALL},
        {"[LUMOGen3.0_ALL, ESN=esn12345, VIN=1ABCDEFGH00000000]\n" + pkg, VER_VIN_MISMATCH,
         LST_SECTION_ALL},
        {"Item1 = first\n[LUMOGen3.0_ALL]\n" + pkg, LST_ERR_NO_SECTION, -1},
        {"[LUMOGen3.0_ALL]\nOpen1 = Halvo/a b.tar.gz\n", LST_ERR_MALICIOUS_CHAR, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.text), c.result) << c.text;
        // Rows with -1 fail before a selection is made, so the section value is not compared for
        // them.
        if (c.section >= 0) {
            EXPECT_EQ(Lst().get_Section_version_value(), c.section) << c.text;
        }
    }
    // With the manifest gone the step returns OVRA_ERROR, unless the installer already carries a
    // result: then that one, here 14, is passed on.
    std::filesystem::remove(kManifest);
    installer_->manifest = kManifest;
    EXPECT_EQ(OVRA_ParseLSTFile(installer_.get()), OVRA_ERROR);
    installer_->result = 14;
    EXPECT_EQ(OVRA_ParseLSTFile(installer_.get()), 14);
}

TEST_F(LstParseEntry, AnEmptyEsnFailsOnlySectionsThatNameOne) {
    // Eight NUL bytes count as an empty ESN. A section without ESN= still passes, while one that
    // names an ESN must fail: an empty value on the unit does not match everything.
    SetEsn(std::string(8, '\0'));
    EXPECT_EQ(Parse("[LUMOGen3.0_ALL]\nOpen1 = Halvo/a.tar.gz\n"), 0);
    EXPECT_EQ(Parse("[LUMOGen3.0_ALL, ESN=ESN12345]\nOpen1 = Halvo/a.tar.gz\n"), VER_ESN_MISMATCH);
}

TEST_F(LstParseEntry, SilentSectionSetsTheSilentOption) {
    ASSERT_EQ(Parse("[LUMOGen3.0_ALL]\nOpen1 = Halvo/a.tar.gz\nOptions = Silent\n"), 0);
    EXPECT_EQ(Data().silent_option, 1);
    // Writes the file directly instead of calling Parse, which would build a new installer. The
    // same installer runs twice, so the option seen afterwards is the one left by the first pass.
    qel_test::WriteFile(kManifest, "[LUMOGen3.0_ALL]\nOpen1 = Halvo/a.tar.gz\n");
    ASSERT_EQ(OVRA_ParseLSTFile(installer_.get()), 0);
    EXPECT_EQ(Data().silent_option, 1) << "the step never clears it";
}

// For a stick, the source is the mount point plus the Open value with backslashes turned into
// slashes, and the name is that value without its first folder: Halvo/sub/pkg_b.tar.gz becomes
// sub/pkg_b.tar.gz in the install cache. For a download, the name is the last part of the URL path
// without the query, so pkg_c.tar.gz?vin=1 becomes pkg_c.tar.gz in the other cache, and
// source_path is left alone.
TEST_F(LstParseEntry, PackagePathsFollowTheUpdateType) {
    struct Case {
        uint32_t type;
        std::string open;
        std::string source;
        std::string name;
        std::string copy;
    };
    const Case cases[] = {
        {OVRA_UPDATE_USB, "Halvo\\pkg_a.tar.gz", "/fs/usb0/Halvo/pkg_a.tar.gz", "pkg_a.tar.gz",
         kInstallCache + "pkg_a.tar.gz"},
        {OVRA_UPDATE_USB_PROVISIONING, "Halvo/sub/pkg_b.tar.gz", "/fs/usb0/Halvo/sub/pkg_b.tar.gz",
         "sub/pkg_b.tar.gz", kInstallCache + "sub/pkg_b.tar.gz"},
        {OVRA_UPDATE_USB, "pkg_c.tar.gz", "/fs/usb0/pkg_c.tar.gz", "pkg_c.tar.gz",
         kInstallCache + "pkg_c.tar.gz"},
        // A downloaded package is named by its URL and cached under the file name of its path.
        {OVRA_UPDATE_WIFI_CONSUMER, "http://cdn.example/Halvo/sub/pkg_b.tar.gz", "stale source",
         "pkg_b.tar.gz", kCache + "pkg_b.tar.gz"},
        {OVRA_UPDATE_WIFI_PROVISIONING, "http://10.0.0.7:8080/pkg_c.tar.gz?vin=1", "stale source",
         "pkg_c.tar.gz", kCache + "pkg_c.tar.gz"},
        {OVRA_UPDATE_TETHRA, "https://cdn.example:8443/pkgs/pkg_d.tar.gz", "stale source",
         "pkg_d.tar.gz", kCache + "pkg_d.tar.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        // The second package has to be of the kind the update type expects, a URL or a path, or
        // the step would not accept the manifest as a whole.
        const std::string two = OVRA_UpdateTypeRowOf(c.type).openValues == OVRA_OPEN_URL
                                    ? "http://cdn.example/two.tar.gz"
                                    : "two.tar.gz";
        ASSERT_EQ(Parse("[LUMOGen3.0_ALL]\nOpen1 = " + c.open + "\nOpen2 = " + two + "\n", c.type),
                  0);
        EXPECT_EQ(Data().source_path[0], c.source);
        EXPECT_EQ(Data().packagename[0], c.name);
        EXPECT_EQ(Data().copy_to_cache[0], c.copy);
        EXPECT_EQ(Data().packagename[1], "two.tar.gz");
        // Two packages fill indexes 0 and 1. Index 2 still holds what was there before the step,
        // so readers of these arrays have to go by the package count and not by whether an entry
        // is empty.
        EXPECT_EQ(Data().copy_to_cache[2], "stale copy") << "entries behind the section stay";
        EXPECT_EQ(Data().packagename[2], "stale name");
    }
}

TEST_F(LstParseEntry, WithoutAStickThePathsAreStillBuiltAfterTheWaits) {
    // Both signs of a stick are taken away: the mount entry and the stored mount point. The step
    // waits, logs the wait time and then goes on instead of failing. The empty mount point leaves
    // the source path as the bare Open value, while the cache path is complete.
    std::filesystem::remove("/pps/qnx/mount/umass0");
    install_test::SetUsbMountPoint("");
    qel::LogCapture capture;
    ASSERT_EQ(Parse("[LUMOGen3.0_ALL]\nOpen1 = Halvo/a.tar.gz\n"), 0);
    EXPECT_TRUE(capture.Contains("SWHOOK::USB insert path doesn't exist [wait time = 15000]"));
    EXPECT_EQ(Data().source_path[0], "Halvo/a.tar.gz");
    EXPECT_EQ(Data().copy_to_cache[0], kInstallCache + "a.tar.gz");
}

// Files beside the caches that a package path leaving its directory would reach.
class Sentinels {
  public:
    // paths_ is declared further down but is already filled here, because members are initialised
    // before the constructor body runs.
    Sentinels() {
        for (const std::string& p : paths_) {
            qel_test::WriteFile(p, "keep");
        }
    }
    void ExpectIntact() const {
        for (const std::string& p : paths_) {
            EXPECT_EQ(qel_test::ReadFile(p), "keep") << p;
        }
    }

  private:
    // One file in each directory that a climbing path can reach. For example, ../keep.txt leads
    // from the install cache to /fs/images/keep.txt and from the stick to /fs/keep.txt.
    const std::vector<std::string> paths_ = {"/fs/rwdata/keep.txt", "/fs/images/keep.txt",
                                             "/fs/usb0/keep.txt", "/fs/keep.txt"};
};

// What a later step does with a cached package: remove it, file or tree.
void RemoveBuiltPackages(const InstallerData& data, int count) {
    // Makes a wrong path show as real damage. Halvo/../../../fs/rwdata loses its first folder, and
    // the rest climbs from /fs/images/ovra_installcache to the root and down into /fs/rwdata, so
    // removing that tree would take its keep.txt along.
    for (int i = 0; i < count; ++i) {
        if (!data.copy_to_cache[i].empty()) {
            OVRA_Remove_Files(data.copy_to_cache[i].c_str());
        }
    }
}

void ExpectPathsInside(const InstallerData& data, int count, uint32_t type) {
    // Stick types copy into the install cache, the others download into the plain cache. Both the
    // expected prefix and the check of the source path depend on this.
    const bool usb = type == OVRA_UPDATE_USB || type == OVRA_UPDATE_USB_PROVISIONING;
    const std::string cache = usb ? kInstallCache : kCache;
    for (int i = 0; i < count; ++i) {
        const std::string& copy = data.copy_to_cache[i];
        if (copy.empty() || copy == "stale copy") {
            continue;  // not built
        }
        // The prefix alone proves little: /fs/images/ovra_cache/../keep.txt starts correctly and
        // still names a file outside. The tests for dot parts below close that gap.
        EXPECT_EQ(copy.compare(0, cache.size(), cache), 0) << copy;
        EXPECT_EQ(copy.find(".."), std::string::npos) << copy;
        EXPECT_EQ(copy.find("/./"), std::string::npos) << copy;
        // A path ending in a slash names a directory, in the worst case the cache itself, and
        // removing it would take all other packages with it. back() is allowed here because empty
        // entries were skipped above.
        EXPECT_NE(copy.back(), '/') << copy;
        // Downloads keep whatever source_path held before, so only stick packages have a source to
        // compare.
        if (usb) {
            EXPECT_EQ(data.source_path[i].rfind("/fs/usb0/", 0), 0u) << data.source_path[i];
            EXPECT_EQ(data.source_path[i].find(".."), std::string::npos) << data.source_path[i];
        }
    }
}

// An Open value that would leave the stick or the cache, or that names no file at all.
struct LeavingOpen {
    const char* open;
    // The name a download gets (text after the last "/") still leaves the cache.
    bool downloadNameLeaves;
};

// The flag follows from the text after the last forward slash. Halvo/../../../fs/rwdata gives
// rwdata, which stays inside, so it is false. The backslash form has no forward slash, so the
// whole text with its dot parts is the name, and it is true. Halvo/ leaves an empty name and is
// true as well.
const LeavingOpen kLeavingOpens[] = {
    {"Halvo/../../../fs/rwdata", false},
    {"Halvo\\..\\..\\..\\fs\\rwdata", true},
    {"../keep.txt", false},
    {"Halvo/..", true},
    {"..", true},
    {"Halvo/./../keep.txt", false},
    {"Halvo//keep.txt", false},
    {"/fs/rwdata/keep.txt", false},
    {"\\fs\\rwdata\\keep.txt", true},
    {"Halvo/", true},
    {"https://cdn.example/../../keep.txt", false},
    {"https://cdn.example/", true},
};

TEST_F(LstParseEntry, OpenValuesLeavingTheirDirectoryAreRefusedAndTouchNothing) {
    const Sentinels sentinels;
    for (uint32_t type : {OVRA_UPDATE_USB, OVRA_UPDATE_WIFI_CONSUMER}) {
        for (const LeavingOpen& leaving : kLeavingOpens) {
            const char* open = leaving.open;
            SCOPED_TRACE(std::string(open) + " type " + std::to_string(type));
            // The bad value comes second, so a good first package must not carry the manifest
            // through.
            const int result = Parse(
                std::string("[LUMOGen3.0_ALL]\nOpen1 = ok.tar.gz\nOpen2 = ") + open + "\n", type);
            EXPECT_EQ(result, LST_ERR_MALICIOUS_CHAR);
            // All slots are checked, not just two, because the manifest failed and no particular
            // count can be relied on.
            ExpectPathsInside(Data(), kOvraMaxPackages, type);
            RemoveBuiltPackages(Data(), kOvraMaxPackages);
            sentinels.ExpectIntact();
        }
    }
    // Sub-folders that stay inside are packages like any other.
    ASSERT_EQ(Parse("[LUMOGen3.0_ALL]\nOpen1 = Halvo/maps/eu/west.tar.gz\n"), 0);
    // Only the first folder, Halvo, is dropped; deeper folders are kept under the cache.
    EXPECT_EQ(Data().copy_to_cache[0], kInstallCache + "maps/eu/west.tar.gz");
}

// Values that reach the path building without the reader's check (a section filled by
// another step) get no paths at all.
TEST_F(LstParseEntry, PathBuildingRefusesWhatTheReaderWouldHaveRefused) {
    const Sentinels sentinels;
    for (uint32_t type : {OVRA_UPDATE_USB, OVRA_UPDATE_USB_PROVISIONING, OVRA_UPDATE_TETHRA,
                          OVRA_UPDATE_WIFI_CONSUMER}) {
        for (const LeavingOpen& leaving : kLeavingOpens) {
            const char* open = leaving.open;
            SCOPED_TRACE(std::string(open) + " type " + std::to_string(type));
            // Parse is not called in this test, so installer_ is empty and OVRA_ManipulateStrings
            // gets a null pointer. The update type and the packages reach it through the shared
            // installer data prepared here, which is set up anew for each value.
            install_test::ResetInstallerData(type);
            // The slot must be created before get_ObjSection can return it, and the section value
            // then marks it as the selected one. Writing to Open does not count packages, so
            // open_count is set by hand.
            Lst().set_ObjSection_value(LST_SECTION_ALL);
            Lst().set_Section_version_value(LST_SECTION_ALL);
            OVRA_Section_tag& s = *Lst().get_ObjSection(LST_SECTION_ALL);
            s.Open[0] = "ok.tar.gz";
            s.Open[1] = open;
            s.open_count = 2;
            const int result = OVRA_ManipulateStrings(installer_.get());
            const bool usb = type == OVRA_UPDATE_USB || type == OVRA_UPDATE_USB_PROVISIONING;
            // A download only takes its file name from the value; the rest is the server's.
            if (!usb && !leaving.downloadNameLeaves) {
                // ../keep.txt as a download is just keep.txt inside the cache, so it is accepted
                // here, although the full manifest step refuses the same value.
                EXPECT_EQ(result, LST_OK);
            } else {
                EXPECT_EQ(result, LST_ERR_MALICIOUS_CHAR);
                // A refused entry gets none of its three strings, so a later copy or removal finds
                // nothing to work on. The good entry before it keeps its name.
                EXPECT_TRUE(Data().copy_to_cache[1].empty());
                EXPECT_TRUE(Data().packagename[1].empty());
                EXPECT_TRUE(Data().source_path[1].empty());
            }
            EXPECT_EQ(Data().packagename[0], "ok.tar.gz");
            ExpectPathsInside(Data(), 2, type);
            RemoveBuiltPackages(Data(), 2);
            sentinels.ExpectIntact();
        }
    }
}

// Starts from the state between two transaction phases, reached by running the real manifest step
// instead of placing the files by hand.
class TransactionRollBack : public LstParseEntry {
  protected:
    // A first phase that left the writer's files: install.lst.old and install.lst.trans.
    std::string StartTransaction() {
        const std::string text =
            "[LUMOGen3.0_PRODUCT_1]\nOpen1 = Halvo/img.tar.gz\n"
            "[LUMOGen3.0_14.20.07]\nOpen1 = Halvo/bld.tar.gz\nOptions = Include, Transaction\n";
        // EXPECT is needed here, since a fatal ASSERT can only be used in a function that returns
        // void.
        EXPECT_EQ(Parse(text), 0);
        EXPECT_TRUE(qel_test::Exists(kManifest + ".old"));
        EXPECT_TRUE(qel_test::Exists(kManifest + ".trans"));
        return text;
    }
};

TEST_F(TransactionRollBack, GivesTheWritersOldCopyItsNameBack) {
    // Other ".old" names in the cache, made before and after the writer's copy.
    qel_test::WriteFile(kCache + "autoinstall.lst.old", "stale");
    qel_test::WriteFile(kCache + "a.older", "other");
    const std::string text = StartTransaction();
    // These files are made after the first phase, so a search that takes the newest or the first
    // name with .old in it would pick a wrong one.
    qel_test::WriteFile(kCache + "CU_BOM.lst.old", "stale");
    qel_test::WriteFile(kCache + "CU_BOM.lst", "bom");
    qel_test::WriteFile(kCache + "CU_BOM.lst.trans", "bom phase");
    qel_test::WriteFile(kCache + "Decoded_ODL.xml", "odl");
    // Stands for the manifest of the following phase. The roll-back has to overwrite it, so the
    // original text below can only come from the .old copy.
    qel_test::WriteFile(kManifest, "second phase manifest");

    ovra_handle_install_failure_if_trans();
    EXPECT_EQ(qel_test::ReadFile(kManifest), text);
    EXPECT_FALSE(qel_test::Exists(kManifest + ".old"));
    EXPECT_FALSE(qel_test::Exists(kManifest + ".trans"));
    // The roll-back also clears the other manifests and phase files, here CU_BOM.lst and its
    // .trans. Foreign .old copies and files of other kinds stay.
    EXPECT_FALSE(qel_test::Exists(kCache + "CU_BOM.lst"));
    EXPECT_FALSE(qel_test::Exists(kCache + "CU_BOM.lst.trans"));
    EXPECT_EQ(qel_test::ReadFile(kCache + "autoinstall.lst.old"), "stale");
    EXPECT_EQ(qel_test::ReadFile(kCache + "CU_BOM.lst.old"), "stale");
    EXPECT_EQ(qel_test::ReadFile(kCache + "a.older"), "other");
    EXPECT_EQ(qel_test::ReadFile(kCache + "Decoded_ODL.xml"), "odl");
    // The session must name the restored manifest, without the .old ending, or a later start would
    // look for a file that is gone.
    EXPECT_EQ(SessionPath(ObjInstall_session->path, sizeof(ObjInstall_session->path)), kManifest);
}

TEST_F(TransactionRollBack, WithoutTheWritersCopyNothingIsRemoved) {
    struct Case {
        const char* what;
        std::string directive;
    };
    // The roll-back runs only if the session path ends in .lst.old, lies directly in the cache and
    // names an existing file. Each row breaks one of these. Apart from gone.lst.old, the named
    // files all exist, so those rows are turned down for their name and not for a missing file.
    const Case cases[] = {
        {"not a transaction", kManifest},
        {"copy gone", kCache + "gone.lst.old"},
        {"not in the cache", "/fs/usb0/install.lst.old"},
        {"below the cache", kCache + "sub/install.lst.old"},
        {"holds .old inside", kCache + "install.older"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All files are written again for each row, so a row that removed or renamed something
        // cannot affect the next one.
        qel_test::WriteFile(kManifest, "manifest");
        qel_test::WriteFile(kManifest + ".trans", "next phase");
        qel_test::WriteFile(kCache + "install.lst.old", "an old copy");
        qel_test::WriteFile(kCache + "install.older", "older");
        std::filesystem::create_directories(kCache + "sub");
        qel_test::WriteFile(kCache + "sub/install.lst.old", "sub copy");
        qel_test::WriteFile("/fs/usb0/install.lst.old", "stick copy");
        // The session path is what tells the roll-back which copy to restore; strcpy needs the
        // path field to be long enough for the longest name in the table.
        std::strcpy(ObjInstall_session->path, c.directive.c_str());
        qel::LogCapture capture;
        ovra_handle_install_failure_if_trans();
        EXPECT_TRUE(
            capture.Contains(".lst.old file does not exists. This may not be a transaction"));
        EXPECT_EQ(qel_test::ReadFile(kManifest), "manifest");
        EXPECT_EQ(qel_test::ReadFile(kManifest + ".trans"), "next phase");
        EXPECT_EQ(qel_test::ReadFile(kCache + "install.lst.old"), "an old copy");
        EXPECT_EQ(qel_test::ReadFile(kCache + "sub/install.lst.old"), "sub copy");
        // When nothing is rolled back, the session path has to stay as it was too.
        EXPECT_EQ(SessionPath(ObjInstall_session->path, sizeof(ObjInstall_session->path)),
                  c.directive);
    }
}

}  // namespace
