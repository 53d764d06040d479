/*
 * Checks how configuration text becomes named entries and how their values are read as integers,
 * doubles or strings. A reader is built from a file path or directly from text; the tests then
 * query it by full name, where a section and a key are joined by a dot. Unusable or absent numbers
 * read as 0 and absent strings as empty, so IsOpen and HasKey are what tell a failure from a real
 * zero or an empty value.
 */
#include "platform/kx_config_reader.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/common/test_files.h"

namespace {

using qel_test::TempDir;
using qel_test::WriteFile;

// The order matters: the first test pairs these names by index with its expected values.
const char* const kSystemKeys[] = {
    "CONSUMER_UPDATE.Elapsed_Igniton_Checks",
    "CONSUMER_UPDATE.Elapsed_Days",
    "DOWNLOAD.Timeout_Secs",
    "DOWNLOAD.Low_Speed_Limit_bps",
    "DOWNLOAD.Low_Speed_Time_Secs",
    "DOWNLOAD.Number_Of_Retry",
    "PROVISIONING.Reboot_Retry_Count",
    "TETHRA_PAUSE.Tethra_Pause_Timeout",
};

TEST(CKXConfigReader, SectionsAndDottedKeysNameTheSameEntries) {
    TempDir dir;
    WriteFile(dir / "sections.cfg",
              "# system configuration\n"
              "[CONSUMER_UPDATE]\n"
              "Elapsed_Igniton_Checks = 3\n"
              "Elapsed_Days = 7\n"
              "\n"
              "[DOWNLOAD]\n"
              "Timeout_Secs = 30\n"
              "Low_Speed_Limit_bps = 100\n"
              "Low_Speed_Time_Secs = 4\n"
              "Number_Of_Retry = 5\n"
              "[PROVISIONING]\n"
              "Reboot_Retry_Count = 6\n"
              "[TETHRA_PAUSE]\n"
              "Tethra_Pause_Timeout = 9\n");
    // The same entries without sections, with uneven blanks and tabs around the equals sign and no
    // newline after the last line.
    WriteFile(dir / "dotted.cfg",
              "CONSUMER_UPDATE.Elapsed_Igniton_Checks = 3\n"
              "CONSUMER_UPDATE.Elapsed_Days=7\n"
              "DOWNLOAD.Timeout_Secs =30\n"
              "DOWNLOAD.Low_Speed_Limit_bps\t=\t100\n"
              "DOWNLOAD.Low_Speed_Time_Secs = 4\n"
              "DOWNLOAD.Number_Of_Retry = 5\n"
              "PROVISIONING.Reboot_Retry_Count = 6\n"
              "TETHRA_PAUSE.Tethra_Pause_Timeout = 9");
    // A different number for each key, so a value returned for the wrong key would be noticed.
    const int expected[] = {3, 7, 30, 100, 4, 5, 6, 9};
    for (const char* file : {"sections.cfg", "dotted.cfg"}) {
        CKXConfigReader reader((dir / file).c_str());
        ASSERT_TRUE(reader.IsOpen()) << file;
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(reader.GetInt(kSystemKeys[i]), expected[i]) << file << " " << kSystemKeys[i];
        }
        EXPECT_EQ(reader.GetInt("Timeout_Secs"), 0) << "a key in a section needs its section";
    }
}

TEST(CKXConfigReader, IntegerValues) {
    struct Case {
        const char* value;
        int32_t expected;
    };
    // A number is taken whole or not at all: "15abc" gives 0, not 15. Values out of range are not
    // clamped either: 2147483647 is kept, one more gives 0. Leading zeros do not mean octal, and
    // quotes are part of the value.
    const Case cases[] = {
        {"15", 15},
        {"-1", -1},  // kept as it stands: callers widen it themselves
        {"-5", -5},
        {"+7", 7},
        {"0", 0},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", 0},  // does not fit
        {"99999999999999999999", 0},
        {"abc", 0},
        {"15abc", 0},
        {"15 sec", 0},
        {"1.5", 0},
        {"0x10", 0},
        {"--5", 0},
        {"5-", 0},
        {"", 0},
        {"\"15\"", 0},
    };
    for (const Case& c : cases) {
        CKXConfigReader reader = CKXConfigReader::FromText(std::string("K.V = ") + c.value + "\n");
        EXPECT_EQ(reader.GetInt("K.V"), c.expected) << "value '" << c.value << "'";
        // The key counts as present even when its value is empty or no number, so a caller can
        // tell this 0 from a missing entry.
        EXPECT_TRUE(reader.HasKey("K.V"));
    }
}

TEST(CKXConfigReader, MissingFileAndMissingKeysReadAsZero) {
    TempDir dir;
    CKXConfigReader missing((dir / "absent.cfg").c_str());
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.GetInt("DOWNLOAD.Timeout_Secs"), 0);
    EXPECT_EQ(missing.GetString("DOWNLOAD.Timeout_Secs"), "");

    CKXConfigReader folder(dir.Path().c_str());
    EXPECT_FALSE(folder.IsOpen()) << "a directory is no configuration file";

    CKXConfigReader null(nullptr);
    EXPECT_FALSE(null.IsOpen());

    WriteFile(dir / "partial.cfg", "[DOWNLOAD]\nNumber_Of_Retry = 4\n");
    CKXConfigReader partial((dir / "partial.cfg").c_str());
    ASSERT_TRUE(partial.IsOpen());
    for (const char* key : kSystemKeys) {
        // The only stored value is non-zero, so the comparison with 0 below also says whether the
        // key should exist.
        int expected = std::string(key) == "DOWNLOAD.Number_Of_Retry" ? 4 : 0;
        EXPECT_EQ(partial.GetInt(key), expected) << key;
        EXPECT_EQ(partial.HasKey(key), expected != 0) << key;
    }

    // An empty file is a valid configuration without entries, unlike a missing one.
    WriteFile(dir / "empty.cfg", "");
    CKXConfigReader empty((dir / "empty.cfg").c_str());
    EXPECT_TRUE(empty.IsOpen());
    EXPECT_EQ(empty.GetInt("DOWNLOAD.Timeout_Secs"), 0);
}

TEST(CKXConfigReader, OversizedFileIsRefused) {
    TempDir dir;
    std::string big = "A.B = 1\n";
    // The first line has 8 bytes, so the file ends up 8 bytes over the limit.
    big.append(CKXConfigReader::kMaxFileBytes, '#');
    WriteFile(dir / "big.cfg", big);
    CKXConfigReader reader((dir / "big.cfg").c_str());
    EXPECT_FALSE(reader.IsOpen());
    // The entry at the start is well formed, yet it is not served: a file over the limit is
    // refused as a whole, not cut off.
    EXPECT_EQ(reader.GetInt("A.B"), 0);
}

TEST(CKXConfigReader, VersionFileTexts) {
    // Starts with a UTF-8 byte order mark and ends its lines with CR LF. Neither may leak into the
    // entries: the mark would spoil the first name, and a left-over CR would spoil every string
    // compared below.
    CKXConfigReader reader = CKXConfigReader::FromText(
        "\xEF\xBB\xBF"
        "Varnek Part Number = PN-1234-AB\r\n"
        "Version Number = 10.2.3\r\n"
        "Type = Application\r\n"
        "VIN = \r\n"
        "Save Location = /fs/mp/\r\n"
        "File1 = apps.tar.gz\r\n"
        "File1 Hash Value = "
        "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\r\n"
        "File1 Size = 1234.9\r\n"
        "File2 Size = 5000000000\r\n"
        "File3 Size = big\r\n"
        "Pre-Script = run me.sh ; $(x) # not a comment\r\n"
        "Odd = a = b\r\n");
    EXPECT_EQ(reader.GetString("Varnek Part Number"), "PN-1234-AB");
    EXPECT_EQ(reader.GetString("Version Number"), "10.2.3");
    EXPECT_EQ(reader.GetString("Type"), "Application");
    // VIN is present with an empty value and ESN is absent. GetString answers both with an empty
    // string, so only HasKey separates them.
    EXPECT_TRUE(reader.HasKey("VIN"));
    EXPECT_EQ(reader.GetString("VIN"), "");
    EXPECT_EQ(reader.GetString("ESN"), "");
    EXPECT_FALSE(reader.HasKey("ESN"));
    EXPECT_EQ(reader.GetString("Save Location"), "/fs/mp/");
    EXPECT_EQ(reader.GetString("File1 Hash Value"),
              "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    EXPECT_DOUBLE_EQ(reader.GetDouble("File1 Size"), 1234.9);
    // Too large for 32 bits, but a double holds whole numbers of this size exactly, so the cast
    // loses nothing.
    EXPECT_EQ(static_cast<uint64_t>(reader.GetDouble("File2 Size")), 5000000000ULL);
    EXPECT_EQ(reader.GetDouble("File3 Size"), 0.0);
    EXPECT_EQ(reader.GetDouble("File4 Size"), 0.0);
    // Comment signs count only at the start of a line; inside a value they are kept.
    EXPECT_EQ(reader.GetString("Pre-Script"), "run me.sh ; $(x) # not a comment");
    // The line is split at its first equals sign, and later ones belong to the value.
    EXPECT_EQ(reader.GetString("Odd"), "a = b");
    EXPECT_EQ(reader.GetString("type"), "") << "names match with their case";
    EXPECT_EQ(reader.GetString("Varnek  Part Number"), "") << "inner blanks count";
}

TEST(CKXConfigReader, DoubleValues) {
    struct Case {
        const char* value;
        double expected;
    };
    // Only finite decimal numbers count. The spellings inf, nan and hexadecimal, which strtod
    // would take, give 0, as do an overflow such as 1e999 and text with a tail such as 1.2.3.
    const Case cases[] = {
        {"1234.9", 1234.9}, {"-2.5", -2.5}, {"1e3", 1000.0}, {"42", 42.0},   {"inf", 0.0},
        {"nan", 0.0},       {"0x1p3", 0.0}, {"1e999", 0.0},  {"1.2.3", 0.0}, {"", 0.0},
    };
    for (const Case& c : cases) {
        CKXConfigReader reader = CKXConfigReader::FromText(std::string("S = ") + c.value);
        EXPECT_DOUBLE_EQ(reader.GetDouble("S"), c.expected) << "value '" << c.value << "'";
    }
}

TEST(CKXConfigReader, CommentsSectionsAndRepeatedKeys) {
    // Covers lines that make no entry (comments, also indented ones, a line without an equals
    // sign, an empty name) and section headers with blanks inside or with no name.
    CKXConfigReader reader = CKXConfigReader::FromText(
        "; comment = 1\n"
        "   # indented comment = 2\n"
        "no equals sign here\n"
        " = 5\n"
        "Top = 1\n"
        "Top = 2\n"
        "[ DOWNLOAD ]\n"
        "Timeout_Secs = 20\n"
        "Timeout_Secs = 99\n"
        "[]\n"
        "After = 3\n"
        "[A]\n"
        "B.C = 4\n");
    EXPECT_EQ(reader.GetInt("Top"), 1) << "the first entry of a name wins";
    // The first-entry rule holds inside a section too: 20 stays and 99 is ignored.
    EXPECT_EQ(reader.GetInt("DOWNLOAD.Timeout_Secs"), 20);
    EXPECT_EQ(reader.GetInt("After"), 3) << "[] returns to no section";
    // A dot inside a key is simply part of the name, so B.C under [A] is found as A.B.C.
    EXPECT_EQ(reader.GetInt("A.B.C"), 4);
    EXPECT_FALSE(reader.HasKey("comment"));
    EXPECT_FALSE(reader.HasKey("; comment"));
    EXPECT_FALSE(reader.HasKey("# indented comment"));
    EXPECT_FALSE(reader.HasKey(""));
    EXPECT_FALSE(reader.HasKey("no equals sign here"));
}

}  // namespace
