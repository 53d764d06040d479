/*
 * Checks the version records, text files named after a part number, and the table g_ObjVersionINF
 * that OVRA_read_InfFiles() fills from them. Some tests write record files and read them in;
 * others fill table slots directly with Record(). Deleting by type looks the part number up in the
 * table but removes the file, so the table must be filled first, while OVRA_Remove_InfFiles()
 * compares the pending directory with the installed one without that step. Directories, table and
 * application globals outlive a test, so the fixture clears them before each one.
 */
#include "frame/util/ovra_version_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "frame/util/ovra_cache_paths.h"
#include "platform/kxlog.h"
#include "platform/utility_delete_files.h"
#include "tests/common/test_files.h"
#include "tests/platform/unitroot_support.h"

using qel_test::Exists;
using qel_test::WriteFile;

namespace {

// Builds the text of a record, one "key = value" per line. The three File1 lines are added when a
// hash is given; otherwise the record names no file.
std::string RecordText(const std::string& qpn, const std::string& type,
                       const std::string& version = "V1_1.0", const std::string& hash = "") {
    std::string text = "Varnek Part Number = " + qpn + "\nVersion Number = " + version +
                       "\nType = " + type + "\nSave Location = /fs/images/\n";
    if (!hash.empty()) {
        text += "File1 = " + qpn + ".img\nFile1 Hash Value = " + hash + "\nFile1 Size = 10\n";
    }
    return text;
}

// The directory must end in a slash, as the part number is appended to it directly. File name and
// content carry the same part number, which the tests rely on to find a record's file.
void WriteRecord(const char* dir, const std::string& qpn, const std::string& type,
                 const std::string& version = "V1_1.0") {
    WriteFile(std::string(dir) + qpn + OVRA_VERSION_INF_SUFFIX, RecordText(qpn, type, version));
}

// Makes a table entry without a file behind it, for functions that look at the table alone. Fields
// not set here keep their defaults.
OVRA_InfData Record(const std::string& qpn, const std::string& type,
                    const std::string& version = "") {
    OVRA_InfData r;
    r.part_number = qpn;
    r.type = type;
    r.version = version;
    return r;
}

class VersionRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        // The directories are emptied, not removed, so a test can write into them at once.
        ASSERT_EQ(0, UtilityDeleteFiles(OVRA_VERSION_DIR));
        ASSERT_EQ(0, UtilityDeleteFiles(OVRA_PENDING_DIR));
        // Reading leaves the slots after the last record untouched, so old entries would survive
        // into the next test.
        for (OVRA_InfData& r : g_ObjVersionINF) {
            r = OVRA_InfData();
        }
        std::memset(APP_QPN, 0, sizeof(APP_QPN));
        std::memset(APP_OS_VERSION, 0, sizeof(APP_OS_VERSION));
    }
    // Runs after a failed assertion too, so a test that moved the delivered record away can't
    // leave it missing for the next. The rename also replaces a file that the test put in its
    // place.
    void TearDown() override {
        if (Exists(kFactoryAside)) {
            ::rename(kFactoryAside, OVRA_FACTORY_VERSION_INF);
        }
    }
    static void HideFactoryRecord() {
        ASSERT_EQ(0, ::rename(OVRA_FACTORY_VERSION_INF, kFactoryAside));
    }
    static std::string Installed(const std::string& qpn) {
        return std::string(OVRA_VERSION_DIR) + qpn + OVRA_VERSION_INF_SUFFIX;
    }
    static std::string Pending(const std::string& qpn) {
        return std::string(OVRA_PENDING_DIR) + qpn + OVRA_VERSION_INF_SUFFIX;
    }

    static constexpr const char* kFactoryAside = "/fs/mp/Version.inf.aside";
    // Being a member, the capture begins before SetUp() and lasts for the whole test.
    qel::LogCapture log;
};

TEST_F(VersionRecords, ReadFillsTheTableFromRecordFilesOnly) {
    WriteRecord(OVRA_VERSION_DIR, "QPN-APP", "Application", "A1_2.10.3");
    WriteRecord(OVRA_VERSION_DIR, "QPN-MAP", "Map");
    // The content is a valid record; the file is passed over because its name lacks the suffix.
    WriteFile(std::string(OVRA_VERSION_DIR) + "notes.txt", RecordText("QPN-TXT", "Voice"));
    g_ObjVersionINF[5] = Record("stale", "Voice");
    EXPECT_EQ(0, OVRA_read_InfFiles());
    // Directory order isn't fixed, so the two slots are compared as a set.
    std::set<std::string> held;
    for (uint32_t i = 0; i < 2; ++i) {
        held.insert(g_ObjVersionINF[i].part_number);
    }
    EXPECT_EQ((std::set<std::string>{"QPN-APP", "QPN-MAP"}), held);
    EXPECT_TRUE(g_ObjVersionINF[2].part_number.empty());
    EXPECT_EQ("stale", g_ObjVersionINF[5].part_number) << "slots after the records stay";
    EXPECT_TRUE(log.Contains("Opening Directory .Version"));
    EXPECT_TRUE(log.Contains("the inf files are notes.txt"));
    EXPECT_TRUE(log.Contains("Success in Parsing the INF File QPN-MAP_Version.inf"));
}

TEST_F(VersionRecords, ReadHoldsTheFirst64AndCountsBrokenRecords) {
    // With the broken one below there are 71 files for 64 slots. Which of them are left out
    // depends on the directory order.
    for (int i = 0; i < 70; ++i) {
        WriteRecord(OVRA_VERSION_DIR, "QPN-" + std::to_string(i), "Voice");
    }
    // Ten named files: not a valid list, still a slot.
    std::string broken = RecordText("QPN-BROKEN", "Map");
    for (int n = 1; n <= 10; ++n) {
        broken += "File" + std::to_string(n) + " = f" + std::to_string(n) + "\n";
    }
    WriteFile(Installed("QPN-BROKEN"), broken);
    EXPECT_EQ(0, OVRA_read_InfFiles());
    std::set<std::string> held;
    for (const OVRA_InfData& r : g_ObjVersionINF) {
        EXPECT_FALSE(r.part_number.empty());
        held.insert(r.part_number);
    }
    // The part numbers all differ, so 64 names mean that no record took two slots.
    EXPECT_EQ(64u, held.size());
}

TEST_F(VersionRecords, ADirectoryNamedLikeARecordIsSkipped) {
    // The name has the record suffix, so the file type alone tells this directory from a record.
    ASSERT_EQ(0, ::mkdir(Installed("QPN-DIR").c_str(), 0755));
    WriteRecord(OVRA_VERSION_DIR, "QPN-MAP", "Map");
    WriteRecord(OVRA_PENDING_DIR, "QPN-MAP2", "Map");
    ASSERT_EQ(0, ::mkdir(Pending("QPN-DIR2").c_str(), 0755));
    EXPECT_EQ(0, OVRA_read_InfFiles());
    // The one real record has slot 0 and slot 1 is empty: the directory used up no slot.
    EXPECT_EQ("QPN-MAP", g_ObjVersionINF[0].part_number);
    EXPECT_TRUE(g_ObjVersionINF[1].part_number.empty());
    EXPECT_EQ(1u, OVRA_ReadPendingRecords().size());
    EXPECT_EQ(0, OVRA_Remove_InfFiles());
    // The pending QPN-MAP2 is of type Map as well, so the installed map record goes while the
    // directory stays.
    EXPECT_FALSE(Exists(Installed("QPN-MAP")));
    EXPECT_TRUE(Exists(Installed("QPN-DIR")));
}

TEST_F(VersionRecords, ReadWithoutTheDirectory) {
    // rmdir() needs an empty directory, which SetUp() has left; it is made again below because the
    // other tests write into it.
    ASSERT_EQ(0, ::rmdir(OVRA_VERSION_DIR));
    EXPECT_EQ(-2, OVRA_read_InfFiles());
    ASSERT_EQ(0, ::mkdir(OVRA_VERSION_DIR, 0755));
}

TEST_F(VersionRecords, GetInfDataByTypeAndTag) {
    WriteFile(Installed("QPN-MAP"),
              "Varnek Part Number = QPN-MAP\nVersion Number = M_3.0\nType = Map\nVIN = VIN1\n"
              "ESN = ESN1\nStart Date = 2020-01-01\nEnd Date = 2030-01-01\nPre-Script = pre.sh\n"
              "Post-Script = post.sh\nSave Location = /fs/images/\nFile1 = map_new.img\n"
              "File1 Hash Value = abc123\nFile1 Size = 5\n");
    ASSERT_EQ(0, OVRA_read_InfFiles());
    // The position in this list is the tag: 0 is the part number, 10 the name of the first file
    // and 11 its hash. No two values are alike, so a mixed-up tag shows.
    const char* expected[] = {"QPN-MAP", "M_3.0",       "Map",         "VIN1",
                              "ESN1",    "2020-01-01",  "2030-01-01",  "pre.sh",
                              "post.sh", "/fs/images/", "map_new.img", "abc123"};
    for (uint32_t tag = 0; tag <= 11; ++tag) {
        EXPECT_EQ(expected[tag], OVRA_Get_Inf_Data("Map", tag)) << tag;
    }
    EXPECT_TRUE(log.Contains("Value read is:: QPN-MAP"));
    // 12 is one past the last tag; like an unknown type, it gives an empty string.
    EXPECT_EQ("", OVRA_Get_Inf_Data("Map", 12));
    EXPECT_TRUE(log.Contains("INVALID TAG"));
    EXPECT_EQ("", OVRA_Get_Inf_Data("map", 0)) << "case counts";
    EXPECT_EQ("", OVRA_Get_Inf_Data("Ma", 0)) << "the whole Type";
    EXPECT_EQ("", OVRA_Get_Inf_Data(nullptr, 0));
}

TEST_F(VersionRecords, ApplicationPartNumberAndVersion) {
    // The version kept is what follows the underscore, so "A1_2.10.3" gives "2.10.3", and a
    // version without one is kept whole. "LUMO_" empties the stored version, while the part number
    // "Q" is stored but leaves the version at "prev". "ApplicationX" is accepted too, as the word
    // needs only to occur in the type. All cases return 0, so the globals and the log tell them
    // apart.
    const struct {
        const char* name;
        std::string type, qpn, version;
        int result;
        const char* appQpn;
        const char* appVersion;
        const char* logged;
    } cases[] = {
        {"plain", "Application", "QPN-1234", "A1_2.10.3", 0, "QPN-1234", "2.10.3",
         "APP OS VERSION is 2.10.3"},
        {"word inside the type", "ApplicationX", "QPN-X", "2.10.3", 0, "QPN-X", "2.10.3",
         "QPN: QPN-X"},
        {"trailing white space", "Application", "QPN-7 \t\r\n", "B_1.2 \n", 0, "QPN-7", "1.2",
         " APP QPN is QPN-7"},
        {"version ends in its only _", "Application", "QPN-8", "LUMO_", 0, "QPN-8", "",
         " Invalid OS_VERSION "},
        {"one-character part number", "Application", "Q", "A_1.0", 0, "Q", "prev",
         " Invalid QPN Q"},
        {"long values cut to 24", "Application", std::string(30, 'P'), "X_" + std::string(30, 'v'),
         0, "PPPPPPPPPPPPPPPPPPPPPPPP", "vvvvvvvvvvvvvvvvvvvvvvvv", "VERSION: X_"},
    };
    for (const auto& c : cases) {
        // Clears the table and the globals again, so that a case doesn't see the entries of the
        // one before.
        SetUp();
        // A known old value tells a version that was emptied from one that was never written.
        std::strcpy(APP_OS_VERSION, "prev");
        // The search has to pass an entry of another type and two empty slots before it reaches
        // the application in slot 3.
        g_ObjVersionINF[0] = Record("QPN-V", "Voice");
        g_ObjVersionINF[3] = Record(c.qpn, c.type, c.version);
        EXPECT_EQ(c.result, Get_QPN_OS_Ver_App()) << c.name;
        EXPECT_STREQ(c.appQpn, APP_QPN) << c.name;
        EXPECT_STREQ(c.appVersion, APP_OS_VERSION) << c.name;
        EXPECT_TRUE(log.Contains(c.logged)) << c.name;
        EXPECT_TRUE(log.Contains("Not an Application type")) << c.name;
    }
}

TEST_F(VersionRecords, ApplicationFromTheDeliveredRecord) {
    // An application entry without a part number doesn't count: both values come from the
    // delivered record, and "ignored" appears nowhere.
    g_ObjVersionINF[0] = Record("", "Application", "ignored");
    EXPECT_EQ(0, Get_QPN_OS_Ver_App());
    EXPECT_STREQ("LU5T-14G381-AA", APP_QPN);
    EXPECT_STREQ("1.0.0", APP_OS_VERSION);
    EXPECT_TRUE(log.Contains("Opening file from /fs/mp/Version.inf"));
}

TEST_F(VersionRecords, ApplicationNowhere) {
    HideFactoryRecord();
    // A marker to show that a failed search leaves the old part number alone.
    std::strcpy(APP_QPN, "before");
    EXPECT_EQ(-2, Get_QPN_OS_Ver_App());
    EXPECT_STREQ("before", APP_QPN);
    EXPECT_TRUE(log.Contains("Version.inf is not found at all"));

    // A delivered record that exists but holds just a type fails with the same -2 as a missing
    // one.
    WriteFile(OVRA_FACTORY_VERSION_INF, "Type = Application\n");
    EXPECT_EQ(-2, Get_QPN_OS_Ver_App()) << "a record without part number and version";
    ASSERT_EQ(0, ::unlink(OVRA_FACTORY_VERSION_INF));
}

TEST_F(VersionRecords, AllPartNumbersInTwoPages) {
    // This entry is left out of the pages, but "ApplicationX" in the next one is listed: here the
    // whole type is compared. That leaves 22 part numbers for pages of 16.
    g_ObjVersionINF[0] = Record("APP", "Application");
    g_ObjVersionINF[1] = Record("APPX", "ApplicationX");
    g_ObjVersionINF[2] = Record(std::string(24, 'L'), "Map");
    for (int i = 0; i < 20; ++i) {
        g_ObjVersionINF[3 + i] = Record("Q" + std::to_string(i), "Voice");
    }
    char page[kOvraQpnSlots][kOvraQpnSlotLen];
    // The filler shows which bytes the call wrote and which it left.
    std::memset(page, 0x55, sizeof(page));
    EXPECT_EQ(0, OVRA_Get_All_QPNs(page, 1));
    // A short part number is padded with zeros to the 24 bytes of its slot. One of exactly 24
    // characters fills it with no terminator, so readers must go by the slot length.
    EXPECT_EQ(std::string(page[0], kOvraQpnSlotLen), std::string("APPX") + std::string(20, '\0'));
    EXPECT_EQ(std::string(page[1], kOvraQpnSlotLen), std::string(24, 'L')) << "no terminator";
    EXPECT_STREQ("Q0", page[2]);
    // APPX and the L entry take slots 0 and 1, so Q0 to Q13 fill slots 2 to 15 and the second page
    // goes on with Q14.
    EXPECT_STREQ("Q13", page[15]);
    EXPECT_TRUE(log.Contains("QPN is empty"));

    std::memset(page, 0x55, sizeof(page));
    // The overload for a plain char pointer fills the same layout, slot after slot.
    EXPECT_EQ(0, OVRA_Get_All_QPNs(&page[0][0], 2));
    EXPECT_STREQ("Q14", page[0]);
    EXPECT_STREQ("Q19", page[5]);
    // Slots with no part number are cleared, so a caller doesn't find old content in them.
    for (int slot = 6; slot < kOvraQpnSlots; ++slot) {
        EXPECT_EQ(std::string(kOvraQpnSlotLen, '\0'), std::string(page[slot], kOvraQpnSlotLen));
    }

    std::memset(page, 0x55, sizeof(page));
    EXPECT_EQ(0, OVRA_Get_All_QPNs(page, 3));
    EXPECT_EQ(0x55, static_cast<unsigned char>(page[0][0])) << "another part copies nothing";
}

TEST_F(VersionRecords, SecondPageWithFewPackagesIsZero) {
    for (int i = 0; i < 5; ++i) {
        g_ObjVersionINF[i] = Record("Q" + std::to_string(i), "Voice");
    }
    char page[kOvraQpnSlots][kOvraQpnSlotLen];
    std::memset(page, 0x55, sizeof(page));
    // Five part numbers fit on the first page, so the second is all zeros and the call still
    // succeeds.
    EXPECT_EQ(0, OVRA_Get_All_QPNs(page, 2));
    EXPECT_EQ(std::string(sizeof(page), '\0'), std::string(&page[0][0], sizeof(page)));
}

TEST_F(VersionRecords, SamePartNumberPresent) {
    WriteRecord(OVRA_VERSION_DIR, "QPN-1", "Map");
    // The table is empty here, as nothing was read in: the answer comes from the file in the
    // directory.
    EXPECT_EQ(1, IsVerInfWithSameQPNPresent("QPN-1"));
    EXPECT_TRUE(
        log.Contains("Version.inf file " + Installed("QPN-1") + " with QPN QPN-1 already exists"));
    EXPECT_EQ(0, IsVerInfWithSameQPNPresent("QPN-2"));
    EXPECT_TRUE(log.Contains("with QPN QPN-2 is a new installation"));
}

TEST_F(VersionRecords, DeleteInfFileOfAType) {
    WriteRecord(OVRA_VERSION_DIR, "QPN-MAP", "Map");
    WriteRecord(OVRA_VERSION_DIR, "QPN-VOICE", "Voice");
    // The type is looked up in the table, so without this read there would be no part number to
    // build the file name from.
    ASSERT_EQ(0, OVRA_read_InfFiles());
    DeleteInfFile("Map");
    EXPECT_FALSE(Exists(Installed("QPN-MAP")));
    EXPECT_TRUE(Exists(Installed("QPN-VOICE")));
    EXPECT_TRUE(log.Contains("Success in delete " + Installed("QPN-MAP")));
    // With no entry of this type the part number stays empty, so the logged path is the directory
    // with the bare suffix.
    DeleteInfFile("Gracenotes");
    EXPECT_TRUE(log.Contains("Unable to delete " + Installed("")));
}

TEST_F(VersionRecords, RecordRemovalStaysAFileOfTheDirectory) {
    // Part numbers come from package files: none may reach outside the directory.
    WriteFile("/fs/rwdata/victim_Version.inf", "x");
    ASSERT_EQ(0, ::mkdir("/fs/rwdata/sub", 0755));
    WriteFile("/fs/rwdata/sub/x_Version.inf", "x");
    ASSERT_EQ(0, ::mkdir(Installed("QPN-DIR").c_str(), 0755));
    WriteFile(Installed("QPN-DIR") + "/inner", "x");
    // Joined to the directory as it stands, this part number would name the victim file written
    // above; "../sub/x" would reach the second file in the same way.
    g_ObjVersionINF[0] = Record("../victim", "Map");
    g_ObjVersionINF[1] = Record("../sub/x", "Voice");
    // A leading dot is refused as well, even though the name holds no slash.
    g_ObjVersionINF[2] = Record(".hidden", "Gracenotes");
    g_ObjVersionINF[3] = Record("QPN-DIR", "Utility");
    DeleteInfFile("Map");
    DeleteInfFile("Voice");
    DeleteInfFile("Gracenotes");
    // The 0 means that a record of this type was found, not that something was deleted: the
    // directory of that name stays.
    EXPECT_EQ(0, OVRA_DeleteVersionFiles("Utility"));
    EXPECT_TRUE(Exists("/fs/rwdata/victim_Version.inf"));
    EXPECT_TRUE(Exists("/fs/rwdata/sub/x_Version.inf"));
    EXPECT_TRUE(Exists(Installed("QPN-DIR") + "/inner")) << "a directory is no record file";
    EXPECT_TRUE(log.Contains("Refused version record of part number ../victim"));
    EXPECT_TRUE(log.Contains("Unable to delete ../victim"));
    EXPECT_TRUE(log.Contains("Refused version record of part number .hidden"));
    ::unlink("/fs/rwdata/victim_Version.inf");
    ::unlink("/fs/rwdata/sub/x_Version.inf");
    ::rmdir("/fs/rwdata/sub");
}

TEST_F(VersionRecords, DeleteVersionFilesOfEveryRecordOfAType) {
    WriteRecord(OVRA_VERSION_DIR, "U1", "Utility");
    WriteRecord(OVRA_VERSION_DIR, "U2", "Utility");
    WriteRecord(OVRA_VERSION_DIR, "M1", "Map");
    ASSERT_EQ(0, OVRA_read_InfFiles());
    // The trailing newline is ignored, and both utility records go in one call.
    EXPECT_EQ(0, OVRA_DeleteVersionFiles(std::string("Utility\n")));
    EXPECT_FALSE(Exists(Installed("U1")));
    EXPECT_FALSE(Exists(Installed("U2")));
    EXPECT_TRUE(Exists(Installed("M1")));
    EXPECT_TRUE(log.Contains("Older files exist in .Version of type Utility"));
    // The table is not changed: a second call matches again and finds the files gone.
    EXPECT_EQ(0, OVRA_DeleteVersionFiles("Utility"));
    EXPECT_TRUE(log.Contains("File already removed"));

    // The type must match as a whole; "Utility" inside a longer name isn't enough.
    EXPECT_EQ(-2, OVRA_DeleteVersionFiles("PopUpUtility"));
    EXPECT_TRUE(log.Contains("Older files does not exist in .Version of type PopUpUtility"));
    // The cast picks the overload for a C string, since a bare nullptr would fit std::string as
    // well.
    EXPECT_EQ(-2, OVRA_DeleteVersionFiles(static_cast<const char*>(nullptr)));
}

TEST_F(VersionRecords, RemoveInfFilesOfThePendingTypes) {
    WriteRecord(OVRA_PENDING_DIR, "NEW-MAP", "Map");
    WriteRecord(OVRA_PENDING_DIR, "NEW-VOICE", "Voice");
    WriteRecord(OVRA_PENDING_DIR, "SAME", "Gracenotes");
    WriteRecord(OVRA_VERSION_DIR, "OLD-MAP", "Map");
    WriteRecord(OVRA_VERSION_DIR, "OLD-VOICE", "Voice");
    WriteRecord(OVRA_VERSION_DIR, "SAME", "Gracenotes");
    WriteRecord(OVRA_VERSION_DIR, "APP", "Application");
    // For a type with a pending record, installed records go unless they have the pending one's
    // part number. Map and Voice lose their old records here, and Application has nothing pending
    // and keeps its own.
    EXPECT_EQ(0, OVRA_Remove_InfFiles());
    EXPECT_FALSE(Exists(Installed("OLD-MAP")));
    EXPECT_FALSE(Exists(Installed("OLD-VOICE")));
    EXPECT_TRUE(Exists(Installed("SAME"))) << "replaced by its pending record, not removed";
    EXPECT_TRUE(Exists(Installed("APP")));
    // The pending records themselves are left in place.
    EXPECT_TRUE(Exists(std::string(OVRA_PENDING_DIR) + "NEW-MAP_Version.inf"));
    EXPECT_TRUE(log.Contains("Opening Directory .Pending"));
    EXPECT_TRUE(
        log.Contains("Older file " + Installed("OLD-MAP") + " exist in .Version of type Map"));
    EXPECT_TRUE(log.Contains("Type_Version Application Value of count 3 "));
}

TEST_F(VersionRecords, PendingRecordsAreLimitedTo64) {
    // Two more than the limit: the list stops at 64 and the excess is logged.
    for (int i = 0; i < 66; ++i) {
        WriteRecord(OVRA_PENDING_DIR, "P" + std::to_string(i), "Voice");
    }
    EXPECT_EQ(64u, OVRA_ReadPendingRecords().size());
    EXPECT_TRUE(log.Contains("The no of files in .Pending folder exceeded the size limit"));
}

TEST(VersionRecordPath, RefusesPartNumbersLeavingTheDirectory) {
    std::string path;
    // The function just builds the path, so "/d/" needn't exist. Dots inside a part number are
    // allowed.
    EXPECT_TRUE(OVRA_VersionRecordPath("/d/", "QPN-1.2", path));
    EXPECT_EQ("/d/QPN-1.2_Version.inf", path);
    for (const char* bad : {"../x", "a/b", "/abs", ".hidden", ".."}) {
        EXPECT_FALSE(OVRA_VersionRecordPath("/d/", bad, path)) << bad;
        // path still held the good result from above, so a refusal must clear it, and a caller
        // that ignores the return value gets no usable path.
        EXPECT_TRUE(path.empty());
    }
}

}  // namespace
