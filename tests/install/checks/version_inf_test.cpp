#include "install/checks/version_inf.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/kxlog.h"
#include "tests/common/test_files.h"

using qel_test::TempDir;
using qel_test::WriteFile;

namespace {

const char kHeader[] =
    "Varnek Part Number = QPN-1234\n"
    "Version Number = A1_2.10.3\n"
    "Type = Application\n"
    "VIN = 1HGCM82633A004352\n"
    "ESN = ESN00001\n"
    "Start Date = 2020-01-01\n"
    "End Date = 2030-12-31\n"
    "Pre-Script = pre.sh\n"
    "Post-Script = post.sh\n"
    "Save Location = /fs/mp/\n";

// Entries for files first..last: name, hash and size.
std::string Files(int first, int last, const std::string& ext = ".tar") {
    std::string text;
    for (int n = first; n <= last; ++n) {
        const std::string key = "File" + std::to_string(n);
        text += key + " = part" + std::to_string(n) + ext + "\n";
        text += key + " Hash Value = " + std::string(64, static_cast<char>('a' + n % 6)) + "\n";
        text += key + " Size = " + std::to_string(100 * n) + "\n";
    }
    return text;
}

struct ParseCase {
    const char* name;
    std::string text;
    int result;
    uint32_t file_count;
};

}  // namespace

TEST(VersionInf, DefaultRecordIsEmpty) {
    OVRA_InfData r;
    EXPECT_TRUE(r.part_number.empty() && r.type.empty() && r.version_file_name.empty());
    EXPECT_EQ(r.total_size, 0u);
    EXPECT_EQ(r.file_count, 0u);
    EXPECT_EQ(r.image_index, 0u);
    EXPECT_EQ(r.map_file_index, 0u);
    EXPECT_EQ(r.pre_script_set, 0);
    EXPECT_EQ(r.post_script_set, 0);
    for (uint32_t i = 0; i < kOvraInfMaxFiles; ++i) {
        EXPECT_EQ(r.file_size[i], 0u);
        EXPECT_EQ(r.already_installed[i], 0);
    }
}

TEST(VersionInf, ParseResultsAndFileCounts) {
    const ParseCase cases[] = {
        {"no file keys", kHeader, 0, 0},
        {"empty text", "", 0, 0},
        {"one file", kHeader + Files(1, 1), 0, 1},
        {"nine files", kHeader + Files(1, 9), 0, 9},
        {"ten files", kHeader + Files(1, 10), VER_ERR_PARSE_VER_INF, 10},
        {"gap ends the list", kHeader + Files(1, 2) + Files(4, 5), 0, 2},
        {"third has size only", kHeader + Files(1, 2) + "File3 Size = 10\n", VER_FILENAME_EMPTY, 0},
        {"third has hash only", kHeader + Files(1, 2) + "File3 Hash Value = abc\n",
         VER_FILENAME_EMPTY, 0},
        {"first has size zero only", kHeader + std::string("File1 Size = 0\n"), 0, 0},
        {"size not a number, no name", kHeader + std::string("File1 Size = abc\n"), 0, 0},
        {"CRLF lines", "Type = Map\r\nFile1 = map_new.img\r\nFile1 Size = 5\r\n", 0, 1},
        {"lowercase key is another key", kHeader + std::string("file1 = x.tar\n"), 0, 0},
        {"key with inner blanks differs", kHeader + std::string("File1  Size = 7\n"), 0, 0},
        {"zero-padded number is another key", kHeader + std::string("File01 = x.tar\n"), 0, 0},
    };
    for (const ParseCase& c : cases) {
        OVRA_InfData r;
        EXPECT_EQ(OVRA_Parse_INF_Text(r, c.text, c.name), c.result) << c.name;
        if (c.result != VER_FILENAME_EMPTY) {
            EXPECT_EQ(r.file_count, c.file_count) << c.name;
        }
    }
}

TEST(VersionInf, EveryHeaderKeyAndFileEntry) {
    TempDir dir;
    WriteFile(dir / "Version.inf", kHeader + Files(1, 3));
    OVRA_InfData r;
    ASSERT_EQ(OVRA_Parse_INF(r, dir / "Version.inf"), 0);
    EXPECT_EQ(r.part_number, "QPN-1234");
    EXPECT_EQ(r.version, "A1_2.10.3");
    EXPECT_EQ(r.type, "Application");
    EXPECT_EQ(r.vin, "1HGCM82633A004352");
    EXPECT_EQ(r.esn, "ESN00001");
    EXPECT_EQ(r.start_date, "2020-01-01");
    EXPECT_EQ(r.end_date, "2030-12-31");
    EXPECT_EQ(r.pre_script, "pre.sh");
    EXPECT_EQ(r.post_script, "post.sh");
    EXPECT_EQ(r.save_location, "/fs/mp/");
    EXPECT_EQ(r.pre_script_set, 1);
    EXPECT_EQ(r.post_script_set, 1);
    ASSERT_EQ(r.file_count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.file_name[i], "part" + std::to_string(i + 1) + ".tar");
        EXPECT_EQ(r.hash_value[i], std::string(64, static_cast<char>('a' + (i + 1) % 6)));
        EXPECT_EQ(r.file_size[i], 100u * (i + 1));
    }
    EXPECT_EQ(r.total_size, 0u) << "the parser leaves the total to the installation";
    EXPECT_TRUE(r.version_file_name.empty());
}

TEST(VersionInf, BlanksAroundKeysAndValues) {
    OVRA_InfData r;
    ASSERT_EQ(OVRA_Parse_INF_Text(r,
                                  "  Varnek Part Number\t=\tQPN 77  \n"
                                  "Type=Voice\n"
                                  "# File1 = commented.img\n"
                                  "no equals sign here\n"
                                  "= value without key\n"
                                  "File1 =  a b.img \n"
                                  "File1 Size = 1234.9\n",
                                  "blanks"),
              0);
    EXPECT_EQ(r.part_number, "QPN 77");
    EXPECT_EQ(r.type, "Voice");
    ASSERT_EQ(r.file_count, 1u);
    EXPECT_EQ(r.file_name[0], "a b.img");
    EXPECT_EQ(r.file_size[0], 1234u) << "a fraction is dropped";
    EXPECT_TRUE(r.hash_value[0].empty());
}

TEST(VersionInf, SizeValues) {
    const struct {
        const char* text;
        uint64_t size;
    } cases[] = {
        {"0", 0},
        {"17", 17},
        {"+17", 17},
        {"1234.9", 1234},
        {"5368709120", 5368709120ull},
        {"18446744073709551615", 18446744073709551615ull},
        {"99999999999999999999999", 18446744073709551615ull},
        {"-5", 0},
        {"abc", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        OVRA_InfData r;
        ASSERT_EQ(OVRA_Parse_INF_Text(r, std::string("File1 = a\nFile1 Size = ") + c.text, "size"),
                  0);
        EXPECT_EQ(r.file_size[0], c.size) << c.text;
    }
}

TEST(VersionInf, ImageAndMapIndexes) {
    OVRA_InfData r;
    ASSERT_EQ(OVRA_Parse_INF_Text(r,
                                  "Type = Map\nFile1 = a.img\nFile2 = map_new.img\n"
                                  "File3 = x.imgdata.tar\nFile4 = readme.txt\n",
                                  "map"),
              0);
    EXPECT_EQ(r.image_index, 2u) << "\".img\" anywhere in the name counts";
    EXPECT_EQ(r.map_file_index, 1u);

    OVRA_InfData lower;
    ASSERT_EQ(OVRA_Parse_INF_Text(lower, "Type = map\nFile1 = x.tar\nFile2 = map_new.img\n", "m"),
              0);
    EXPECT_EQ(lower.map_file_index, 0u) << "type \"map\" is not \"Map\"";
    EXPECT_EQ(lower.image_index, 1u);

    OVRA_InfData two;
    ASSERT_EQ(OVRA_Parse_INF_Text(two, "File1 = a.img\nFile2 = b.img\n", "two"), 0);
    EXPECT_EQ(two.image_index, 1u);
}

TEST(VersionInf, EmptyScriptsLeaveFlagsClear) {
    OVRA_InfData r;
    r.pre_script_set = 1;
    r.post_script_set = 1;
    ASSERT_EQ(OVRA_Parse_INF_Text(r, "Pre-Script = \nPost-Script =\n", "scripts"), 0);
    EXPECT_EQ(r.pre_script_set, 0);
    EXPECT_EQ(r.post_script_set, 0);
}

TEST(VersionInf, FileNameMissingKeepsWhatWasParsedAndLogs) {
    OVRA_InfData r;
    qel::LogCapture log;
    EXPECT_EQ(OVRA_Parse_INF_Text(r, kHeader + Files(1, 2) + "File3 Size = 10\n", "bad.inf"),
              VER_FILENAME_EMPTY);
    EXPECT_TRUE(log.Contains("FileName is empty for bad.inf inf file"));
    EXPECT_EQ(r.file_name[1], "part2.tar");
    EXPECT_EQ(r.file_count, 0u) << "the count is not updated on this failure";
    EXPECT_EQ(r.pre_script_set, 0);
}

TEST(VersionInf, TenFilesAreAllStored) {
    OVRA_InfData r;
    EXPECT_EQ(OVRA_Parse_INF_Text(r, Files(1, 11), "ten"), VER_ERR_PARSE_VER_INF);
    EXPECT_EQ(r.file_count, 10u);
    EXPECT_EQ(r.file_name[9], "part10.tar");
}

TEST(VersionInf, DuplicateKeyKeepsTheFirst) {
    OVRA_InfData r;
    ASSERT_EQ(OVRA_Parse_INF_Text(r, "Type = Voice\nType = Application\n", "dup"), 0);
    EXPECT_EQ(r.type, "Voice");
}

TEST(VersionInf, UnreadableFileParsesAsEmptyRecord) {
    TempDir dir;
    OVRA_InfData r;
    EXPECT_EQ(OVRA_Parse_INF(r, dir / "absent.inf"), 0);
    EXPECT_TRUE(r.part_number.empty());
    EXPECT_EQ(r.file_count, 0u);
}

TEST(VersionInf, GlobalTableHoldsSixtyFourEmptyRecords) {
    EXPECT_EQ(sizeof(g_ObjVersionINF) / sizeof(g_ObjVersionINF[0]), 64u);
    EXPECT_TRUE(g_ObjVersionINF[63].part_number.empty());
}

// Whatever stands at a record's path on the unit, parsing never throws or hangs:
// a folder, a device or an oversized file reads as an empty record.
TEST(VersionInf, PathsThatAreNotSmallFilesParseAsEmptyRecords) {
    qel_test::TempDir dir;
    const std::string folder = dir / "X_Version.inf";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string huge =
        dir.Write("Y_Version.inf", "Part Number = P\n" + std::string(kOvraInfMaxFileBytes, '#'));
    for (const std::string& path : {folder, std::string("/dev/null"), huge, dir / "missing"}) {
        OVRA_InfData record;
        EXPECT_NO_THROW(OVRA_Parse_INF(record, path)) << path;
        EXPECT_EQ(record.part_number, "") << path;
    }
}
