/*
 * Drives the cache-cleaning entry points against real directories and checks after each call the
 * return code, the files left behind and the log texts. The fixture brings both caches and both
 * record directories to an empty state, so a test builds its own start from files, manifests and,
 * for activation, the image update flag. That flag carries the activation from one start to the
 * next: the tests set it, call the start routine and read it back to see how far the sequence
 * went. Messages meant for the HMI are received by a peer that the test opens under the HMI's name
 * before the call.
 */
#include "frame/util/ovra_cache_clean.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "platform/kxlog.h"
#include "platform/mmcfg.h"
#include "platform/utility_delete_files.h"
#include "tests/common/test_files.h"
#include "tests/frame/frame_peer_support.h"
#include "tests/platform/unitroot_support.h"

using qel_test::Exists;
using qel_test::WriteFile;

namespace {

// The name is appended without a separator, so the directory constant has to end in a slash, as
// /fs/images/ovra_cache/ does in the log texts.
std::string Cache(const std::string& name) {
    return std::string(OVRA_CACHE_DIR) + name;
}
std::string InstallCache(const std::string& name) {
    return std::string(OVRA_INSTALL_CACHE_DIR) + name;
}
// A record's file name is its part number plus a fixed suffix, in this directory and in the
// pending one alike. A pending record that is moved over therefore lands on an installed record of
// the same part number.
std::string Installed(const std::string& qpn) {
    return std::string(OVRA_VERSION_DIR) + qpn + OVRA_VERSION_INF_SUFFIX;
}
std::string Pending(const std::string& qpn) {
    return std::string(OVRA_PENDING_DIR) + qpn + OVRA_VERSION_INF_SUFFIX;
}
// The Type line matters most here: the activation test tells by it which installed record a new
// one makes obsolete. The part number is written into the text separately from the path, so
// callers have to pass matching values.
void WriteRecord(const std::string& path, const std::string& qpn, const std::string& type) {
    WriteFile(path, "Varnek Part Number = " + qpn + "\nVersion Number = V_1.0\nType = " + type +
                        "\nSave Location = /fs/images/\n");
}
// The value starts at -1 so that a read that fails without storing anything is not mistaken for 0,
// the value that means no activation. The check is an EXPECT because gtest's ASSERT macros cannot
// be used in a function that returns a value.
int Flag() {
    int flag = -1;
    EXPECT_EQ(0, mmc_get_image_update(&flag));
    return flag;
}
// The stat comes first because std::filesystem::is_empty throws on a missing path, and for a plain
// file it would only report a size of zero. Hidden entries count as content.
bool IsEmptyDir(const char* dir) {
    struct stat st;
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && std::filesystem::is_empty(dir);
}

// Working files of a cloud update. The switch to USB removes them whether or not a consumer
// manifest is in the cache.
const char* const kIntermediates[] = {"Ovra_cloud_msg.txt",
                                      "Ovra_lumop_cloud_msg.txt",
                                      "Ovra_base64_cloud_msg.txt",
                                      "ODL",
                                      "data_blob.txt",
                                      "encrypted_data_blob.txt",
                                      "encoded_data_blob.txt",
                                      "ODL_DIL.xml",
                                      "decoded",
                                      "todecode"};

class CacheClean : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to stay first: the steps below delete under fixed absolute paths.
        QUARV_REQUIRE_UNITROOT();
        ::setenv("QEL_TIME_SCALE", "0.001", 1);  // the switch to USB waits 4 s on a unit
        // Creating before emptying covers both states a former test can leave: OVRA_CreateDir
        // succeeds on a directory that is already there, and makes one that a test has removed.
        for (const char* dir : {OVRA_CACHE_DIR, OVRA_INSTALL_CACHE_DIR}) {
            ASSERT_EQ(0, OVRA_CreateDir(dir, OVRA_DIR_MODE));
            ASSERT_EQ(0, UtilityDeleteFiles(dir));
        }
        ASSERT_EQ(0, UtilityDeleteFiles(OVRA_VERSION_DIR));
        ASSERT_EQ(0, UtilityDeleteFiles(OVRA_PENDING_DIR));
        ::unlink(qel::kBootStateFile);
        // A global that outlives the test. The switch to cloud builds a manifest name from it, so
        // a value left over would change what later tests search for.
        std::memset(vindata, 0, sizeof(vindata));
    }
    qel::LogCapture log;
};

// No flag is set, so it reads 0 and the call gives up with -2 before it touches a package or a
// pending record.
TEST_F(CacheClean, StartWithoutActivationChangesNothing) {
    WriteFile(Cache("p.tar.gz"), "x");
    WriteRecord(Pending("NEW"), "NEW", "Map");
    EXPECT_EQ(-2, OVRA_ClearCache_MV_PNDG_VER());
    EXPECT_TRUE(log.Contains("Image Update Error: Update flag value is 0"));
    EXPECT_TRUE(Exists(Cache("p.tar.gz")));
    EXPECT_TRUE(Exists(Pending("NEW")));
    EXPECT_EQ(0, Flag());
}

// Activation takes two starts: the first moves the flag from IMG_UPDATE_ACTIVATED to
// IMG_UPDATE_POST_PROC_1, the second to IMG_UPDATE_NOT_PENDING. An empty pending directory is no
// error on this path.
TEST_F(CacheClean, ActivationWithNothingPendingStillCompletes) {
    frametest::Peer hmi("HMI_MID");
    ASSERT_TRUE(hmi.IsOpen());
    WriteFile(Cache("a.tar.gz"), "x");
    // The upper-case spelling has to be matched as well, and in the second cache too.
    WriteFile(InstallCache("b.TAR.GZ"), "x");
    WriteFile(Cache("install.lst"), "kept");
    WriteFile(Cache("Interrogator_Log.xml"), "x");
    ASSERT_EQ(0, mmc_set_image_update(IMG_UPDATE_ACTIVATED));

    EXPECT_EQ(0, OVRA_ClearCache_MV_PNDG_VER());
    EXPECT_EQ(IMG_UPDATE_POST_PROC_1, Flag());
    EXPECT_FALSE(Exists(Cache("a.tar.gz")));
    EXPECT_FALSE(Exists(InstallCache("b.TAR.GZ")));
    EXPECT_FALSE(Exists(Cache("Interrogator_Log.xml")));
    EXPECT_TRUE(Exists(Cache("install.lst")));
    qel::Message m;
    ASSERT_TRUE(hmi.NextWith(OVRA_MSG_LUMO_ACTIVATED_DISPLAY, &m));
    EXPECT_EQ("USBUPDT_MID", m.source);
    // With braces the vector holds one byte of value 1, which is the whole payload expected.
    EXPECT_EQ(std::vector<uint8_t>{1}, m.data);
    EXPECT_TRUE(log.Contains("Sent the message d0 successfully to the HMI_AL"));
    EXPECT_TRUE(log.Contains("System is activated ...!!!!!"));

    // The next start tells the HMI once more and ends the activation.
    EXPECT_EQ(0, OVRA_ClearCache_MV_PNDG_VER());
    EXPECT_EQ(IMG_UPDATE_NOT_PENDING, Flag());
    ASSERT_TRUE(hmi.NextWith(OVRA_MSG_LUMO_ACTIVATED_DISPLAY, &m));
    EXPECT_EQ(std::vector<uint8_t>{1}, m.data);
    EXPECT_TRUE(log.Contains("Success in updating flag for IMG_UPDATE_NOT_PENDING"));
}

// Trace by type: NEW-MAP displaces OLD-MAP and NEW-VOICE displaces OLD-VOICE, while APP stays
// because no pending record is of type Application. SAME-GN exists on both sides and has to
// survive its own replacement instead of being dropped as the old record of its type.
TEST_F(CacheClean, ActivationCommitsThePendingRecords) {
    WriteRecord(Pending("NEW-MAP"), "NEW-MAP", "Map");
    WriteRecord(Pending("NEW-VOICE"), "NEW-VOICE", "Voice");
    WriteRecord(Pending("SAME-GN"), "SAME-GN", "Gracenotes");
    // Records whose names start with a dot are not picked up by the move, and the activation still
    // succeeds with one left behind.
    WriteFile(std::string(OVRA_PENDING_DIR) + ".hidden.inf", "not moved");
    WriteRecord(Installed("OLD-MAP"), "OLD-MAP", "Map");
    WriteRecord(Installed("OLD-VOICE"), "OLD-VOICE", "Voice");
    // Written by hand without a Version Number line, so that finding V_1.0 in the installed file
    // later proves the text came from the pending record.
    WriteFile(Installed("SAME-GN"), "Varnek Part Number = SAME-GN\nType = Gracenotes\n");
    WriteRecord(Installed("APP"), "APP", "Application");
    ASSERT_EQ(0, mmc_set_image_update(IMG_UPDATE_ACTIVATED));

    EXPECT_EQ(0, OVRA_ClearCache_MV_PNDG_VER());
    EXPECT_EQ(IMG_UPDATE_POST_PROC_1, Flag());
    for (const char* qpn : {"NEW-MAP", "NEW-VOICE", "SAME-GN", "APP"}) {
        EXPECT_TRUE(Exists(Installed(qpn))) << qpn;
        EXPECT_FALSE(Exists(Pending(qpn))) << qpn;
    }
    EXPECT_NE(std::string::npos, qel_test::ReadFile(Installed("SAME-GN")).find("V_1.0"))
        << "the pending record replaced the installed one of its name";
    EXPECT_FALSE(Exists(Installed("OLD-MAP")));
    EXPECT_FALSE(Exists(Installed("OLD-VOICE")));
    EXPECT_TRUE(Exists(std::string(OVRA_PENDING_DIR) + ".hidden.inf"));
    EXPECT_TRUE(
        log.Contains("Moved Version.inf files from /fs/rwdata/.Pending/ to "
                     "/fs/rwdata/.Version/"));
}

// The old record may go only after the new one is in place. If the order were reversed, a failed
// move would leave no Map record installed at all.
TEST_F(CacheClean, FailedMoveKeepsTheFlagAndTheInstalledRecords) {
    WriteRecord(Pending("NEW-MAP"), "NEW-MAP", "Map");
    WriteRecord(Installed("OLD-MAP"), "OLD-MAP", "Map");
    // A directory in the way: the record cannot take its name.
    ASSERT_EQ(0, ::mkdir(Installed("NEW-MAP").c_str(), 0755));
    WriteFile(Installed("NEW-MAP") + "/inner", "x");
    ASSERT_EQ(0, mmc_set_image_update(IMG_UPDATE_ACTIVATED));

    EXPECT_EQ(-2, OVRA_ClearCache_MV_PNDG_VER());
    // The flag staying at IMG_UPDATE_ACTIVATED is what makes the next start try the whole commit
    // again.
    EXPECT_EQ(IMG_UPDATE_ACTIVATED, Flag());
    EXPECT_TRUE(Exists(Pending("NEW-MAP")));
    EXPECT_TRUE(Exists(Installed("OLD-MAP")));
    EXPECT_TRUE(log.Contains(
        "Image Update Error: Unable to move /fs/rwdata/.Pending/ to /fs/rwdata/.Version/"));

    // Once the way is clear the next start commits.
    std::filesystem::remove_all(Installed("NEW-MAP"));
    EXPECT_EQ(0, OVRA_ClearCache_MV_PNDG_VER());
    EXPECT_TRUE(Exists(Installed("NEW-MAP")));
    EXPECT_FALSE(Exists(Installed("OLD-MAP")));
    EXPECT_EQ(IMG_UPDATE_POST_PROC_1, Flag());
}

// Without CU_BOM.lst the result is -2, yet the intermediates are gone. A caller cannot read -2 as
// "nothing was changed"; only the package is left alone.
TEST_F(CacheClean, SwitchToUsbWithoutConsumerManifest) {
    for (const char* name : kIntermediates) {
        WriteFile(Cache(name), "x");
    }
    WriteFile(Cache("pkg.tar.gz"), "x");
    EXPECT_EQ(-2, OVRA_BRELK_to_USB_ClearCache());
    for (const char* name : kIntermediates) {
        EXPECT_FALSE(Exists(Cache(name))) << name;
    }
    EXPECT_TRUE(Exists(Cache("pkg.tar.gz")));
    EXPECT_TRUE(log.Contains("SWHOOK: Switch from CU to USB update"));
}

TEST_F(CacheClean, SwitchToUsbWithConsumerManifest) {
    WriteFile(Cache("CU_BOM.lst"), "x");
    WriteFile(Cache("pkg.tar.gz"), "x");
    // A second file beside pkg.tar.gz, which needs a file system that tells upper from lower case.
    WriteFile(Cache("PKG.TAR.GZ"), "x");
    EXPECT_EQ(0, OVRA_BRELK_to_USB_ClearCache());
    EXPECT_FALSE(Exists(Cache("CU_BOM.lst")));
    EXPECT_FALSE(Exists(Cache("pkg.tar.gz")));
    EXPECT_FALSE(Exists(Cache("PKG.TAR.GZ")));
    EXPECT_TRUE(log.Contains("Cleared copied packages @ /fs/images/ovra_cache/"));
    EXPECT_TRUE(log.Contains("Cleared directive file CU_BOM.lst @ /fs/images/ovra_cache/"));
}

// The manifest is removed even when the packages could not be, so the -2 and the absent "Cleared
// copied packages" text are the signs of the leftover.
TEST_F(CacheClean, SwitchToUsbReportsAFailedPackageRemoval) {
    WriteFile(Cache("CU_BOM.lst"), "x");
    // rm -f does not take a directory: the command fails.
    ASSERT_EQ(0, ::mkdir(Cache("stuck.tar.gz").c_str(), 0755));
    EXPECT_EQ(-2, OVRA_BRELK_to_USB_ClearCache());
    EXPECT_FALSE(Exists(Cache("CU_BOM.lst")));
    EXPECT_FALSE(log.Contains("Cleared copied packages @"));
}

// With both autoinstall.lst and install.lst present one call takes only the first of them. The
// manifest named after vindata is removed in addition, and the packages in the install cache go
// too because there is no CU_BOM.lst.
TEST_F(CacheClean, SwitchToCloudRemovesOneUsbManifest) {
    WriteFile(Cache("autoinstall.lst"), "x");
    WriteFile(Cache("install.lst"), "x");
    WriteFile(InstallCache("pkg.tar.gz"), "x");
    // Copies 17 characters and the terminator, so vindata needs room for at least 18 bytes.
    std::strcpy(vindata, "1HGCM82633A004352");
    WriteFile(Cache("1HGCM82633A004352.lst"), "x");
    EXPECT_EQ(0, OVRA_USB_to_BRELK_ClearCache());
    EXPECT_FALSE(Exists(Cache("autoinstall.lst")));
    EXPECT_TRUE(Exists(Cache("install.lst")));
    EXPECT_FALSE(Exists(Cache("1HGCM82633A004352.lst")));
    EXPECT_FALSE(Exists(InstallCache("pkg.tar.gz")));
    EXPECT_TRUE(log.Contains("Searching for LST file /fs/images/ovra_cache/1HGCM82633A004352.lst"));
    EXPECT_TRUE(log.Contains("Cleared directive file autoinstall.lst @ /fs/images/ovra_cache/"));
}

TEST_F(CacheClean, SwitchToCloudKeepsPackagesOfAConsumerUpdate) {
    WriteFile(Cache("CU_BOM.lst"), "x");
    WriteFile(InstallCache("pkg.tar.gz"), "x");
    EXPECT_EQ(-2, OVRA_USB_to_BRELK_ClearCache());
    EXPECT_TRUE(Exists(InstallCache("pkg.tar.gz")));
    EXPECT_TRUE(Exists(Cache("CU_BOM.lst")));
    EXPECT_TRUE(log.Contains("No directive file @ /fs/images/ovra_cache/ to clear"));

    WriteFile(Cache("install.lst"), "x");
    EXPECT_EQ(0, OVRA_USB_to_BRELK_ClearCache());
    EXPECT_FALSE(Exists(Cache("install.lst")));
    EXPECT_TRUE(Exists(InstallCache("pkg.tar.gz")));
}

// No CU_BOM.lst is present, so the package removal is attempted and fails on the directory. The
// manifest is removed all the same.
TEST_F(CacheClean, SwitchToCloudReportsAFailedPackageRemoval) {
    ASSERT_EQ(0, ::mkdir(InstallCache("stuck.tar.gz").c_str(), 0755));
    WriteFile(Cache("install.lst"), "x");
    EXPECT_EQ(-2, OVRA_USB_to_BRELK_ClearCache());
    EXPECT_FALSE(Exists(Cache("install.lst")));
}

TEST_F(CacheClean, AutoUpdateOffRemovesTheConsumerUpdateIntermediates) {
    frametest::Peer hmi("HMI_MID");
    ASSERT_TRUE(hmi.IsOpen());
    // Set beforehand so that the later check for 0 shows a real reset.
    ConsUpdt_triggered = 1;
    // The odd names probe the patterns: 3xLUMO has text between the digit and LUMO, and
    // base64_Decode_9x has text after the digit.
    for (const char* name : {"12LUMO", "3xLUMO", "7OVRA", "base64_Decode_1", "base64_Decode_9x",
                             "EncodedDIL.json", "EncodedPolicyTable.json", "sdl_snapshot.json",
                             "Encoded_Interrogator_Log.xml", "Lumop_Interrogator_Log.xml"}) {
        WriteFile(Cache(name), "x");
    }
    // Near misses that must survive: xLUMO and OVRA lack the leading digit, and base64_Decode_0
    // lies outside the range 1 to 9.
    for (const char* kept : {"xLUMO", "OVRA", "base64_Decode_0", "Interrogator_Log.xml"}) {
        WriteFile(Cache(kept), "x");
    }
    ovra_clear_cu_cachedata_while_autoupdateoff();
    EXPECT_EQ(0, ConsUpdt_triggered);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(OVRA_CACHE_DIR)) {
        left.push_back(e.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted before comparing. The order is by
    // byte value, which puts the capitals ahead of the lower-case names.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(
        (std::vector<std::string>{"Interrogator_Log.xml", "OVRA", "base64_Decode_0", "xLUMO"}),
        left);
    qel::Message m;
    ASSERT_TRUE(hmi.NextWith(0xD1, &m));
    EXPECT_EQ(std::vector<uint8_t>{100}, m.data);
    EXPECT_TRUE(log.Contains("Cleared KEPA LUMO files @ /fs/images/ovra_cache/"));
    EXPECT_TRUE(log.Contains("Cleared KEPA base64_Decode_[1-9] files @ /fs/images/ovra_cache/"));
}

TEST_F(CacheClean, MasterResetEmptiesBothCachesAndKeepsThem) {
    // Manifests, certificates and hidden files are included because the reset makes no exceptions,
    // unlike the two switches.
    for (const char* name : {"CU_BOM.lst", "install.lst", "a.tar.gz", "cert.pem", "x.xml",
                             ".hidden", "Interrogator_Log.xml"}) {
        WriteFile(Cache(name), "x");
    }
    ASSERT_EQ(0, ::mkdir(Cache("extract").c_str(), 0755));
    WriteFile(Cache("extract/inner"), "x");
    WriteFile(InstallCache("b.tar.gz"), "x");
    ASSERT_EQ(0, ::mkdir(InstallCache("apps").c_str(), 0755));
    WriteFile(InstallCache("apps/.x"), "x");

    EXPECT_EQ(0, OVRA_MasterReset_ClearCache());
    EXPECT_TRUE(IsEmptyDir(OVRA_CACHE_DIR));
    EXPECT_TRUE(IsEmptyDir(OVRA_INSTALL_CACHE_DIR));
    EXPECT_TRUE(log.Contains(
        " Success in clearing contents of /fs/images/ovra_cache/ directory @ Master Reset"));
    // The caches are usable at once, without a new start.
    EXPECT_EQ(0, OVRA_CopyFile("/fs/mp/Version.inf", Cache("copy").c_str()));
}

TEST_F(CacheClean, MasterResetRemakesAMissingCache) {
    // rmdir takes empty directories only; SetUp has just emptied this one.
    ASSERT_EQ(0, ::rmdir(OVRA_INSTALL_CACHE_DIR));
    EXPECT_EQ(0, OVRA_MasterReset_ClearCache());
    EXPECT_TRUE(IsEmptyDir(OVRA_CACHE_DIR));
    EXPECT_TRUE(IsEmptyDir(OVRA_INSTALL_CACHE_DIR));
}

}  // namespace
