// Hostile and malformed manifests: illegal characters, paths that leave their directory,
// lines that do not fit the reader's buffer, and raw bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/installer_result.h"
#include "install/manifest/lst_model.h"
#include "install/manifest/lst_open_check.h"
#include "install/manifest/lst_text.h"
#include "platform/kxlog.h"
#include "tests/install/manifest/lst_support.h"

namespace {

using namespace std::string_literals;

const std::string kAll = "[LUMOGen3.0_ALL]\n";

// Neither field is an outcome by itself: a null log means the text is not checked, while the
// result also decides whether the section must be marked.
struct OpenCase {
    const char* open;
    int result;
    const char* log;  // expected log text, or null
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const OpenCase& c) {
    return os << c.open;
}

class LstOpenValue : public ::testing::TestWithParam<OpenCase> {};

TEST_P(LstOpenValue, IsCheckedAsLastLineAndInsideSection) {
    const OpenCase& c = GetParam();
    // Each value is tried as the last line without a line end, and again with a good Open line
    // after it, which must not clear a refusal.
    for (const std::string& tail : {std::string(), std::string("\nOpen2 = ok.tar.gz\n")}) {
        qel::LogCapture capture;
        OVRA_Lst lst;
        const int result = lst_test::ParseText(kAll + "Open1 = " + c.open + tail, lst);
        EXPECT_EQ(result, c.result) << "tail: " << tail;
        const OVRA_Section_tag* s = lst.get_ObjSection(LST_SECTION_ALL);
        // A refused value still leaves its section in the model. ASSERT ends the test on null,
        // before the pointer is used below.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->b_malicious_open, c.result == LST_ERR_MALICIOUS_CHAR ? 1 : 0);
        EXPECT_EQ(lst.b_malicious, s->b_malicious_open);
        if (c.log != nullptr) {
            EXPECT_TRUE(capture.Contains(c.log)) << c.log;
        }
        if (c.result == LST_ERR_MALICIOUS_CHAR) {
            EXPECT_TRUE(capture.Contains("The Open Parameter contains a malicious character"));
        }
    }
}

const OpenCase kOpenCases[] = {
    {"x:\\pkgs\\a-b_1.0.tar.gz", LST_OK,
     "Description of Open Parameter is x:\\pkgs\\a-b_1.0.tar.gz"},
    {"Halvo/sub/pkg_b.tar.gz", LST_OK, nullptr},
    {".hidden/a..b/...tar.gz", LST_OK, nullptr},
    {"http://10.0.0.1:8080/pkgs/a.tar.gz", LST_OK, nullptr},
    {"https://cdn.example.com/a.tar.gz", LST_OK, nullptr},
    {"pkgs/a b.tar.gz", LST_ERR_MALICIOUS_CHAR,
     "SWHOOK::The open parameter pkgs/a b.tar.gz contains malicious character ( )"},
    {"a;rm -rf x", LST_ERR_MALICIOUS_CHAR,
     "SWHOOK::The open parameter a;rm -rf x contains malicious character ( )"},
    {"a$(reboot).tar.gz", LST_ERR_MALICIOUS_CHAR, "contains malicious character ())"},
    {"a`id`", LST_ERR_MALICIOUS_CHAR, "contains malicious character (`)"},
    {"\"a.tar.gz\"", LST_ERR_MALICIOUS_CHAR, "contains malicious character (\")"},
    {"pkgs/*.tar.gz", LST_ERR_MALICIOUS_CHAR, "contains malicious character (*)"},
    {"a\x01.tar.gz", LST_ERR_MALICIOUS_CHAR, nullptr},
    {"a\xc3\xa9.tar.gz", LST_ERR_MALICIOUS_CHAR, nullptr},
    // Paths that reach outside the stick or the cache they are joined to.
    {"Halvo/../../../fs/rwdata", LST_ERR_MALICIOUS_CHAR,
     "SWHOOK::The open parameter Halvo/../../../fs/rwdata leaves its directory"},
    {"../a.tar.gz", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
    {"..", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
    {".", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
    {"./a.tar.gz", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
    {"Halvo/./a.tar.gz", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
    {"Halvo//a.tar.gz", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
    {"Halvo/", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
    {"/fs/rwdata/a.tar.gz", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
    {"\\fs\\rwdata", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
    {"Halvo\\..\\..\\fs", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
    {"Halvo\\/a", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
    {"http://host/../a.tar.gz", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
    {"http:///a.tar.gz", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
    {"http://", LST_ERR_MALICIOUS_CHAR, "leaves its directory"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LstOpenValue, ::testing::ValuesIn(kOpenCases));

TEST(LstHostile, MaliciousOpenInAnySectionFailsTheManifest) {
    OVRA_Lst lst;
    EXPECT_EQ(lst_test::ParseText("[LUMOGen3.0_14]\nOpen1 = ../x\n" + kAll + "Open1 = a\n", lst),
              LST_ERR_MALICIOUS_CHAR);
    EXPECT_EQ(lst.get_ObjSection(LST_SECTION_ALL), nullptr) << "the parse stops at the next line";
}

TEST(LstHostile, LaterCleanOpenOfMarkedSectionIsNotTaken) {
    qel::LogCapture capture;
    OVRA_Lst lst;
    EXPECT_EQ(lst_test::ParseText(kAll + "Open1 = a b\nOpen2 = ok\n", lst), LST_ERR_MALICIOUS_CHAR);
    const OVRA_Section_tag* s = lst.get_ObjSection(LST_SECTION_ALL);
    ASSERT_NE(s, nullptr);
    // The refused Open1 is counted and Open2 is not, so the count is neither 0 nor 2.
    EXPECT_EQ(s->open_count, 1);
}

struct LongLineCase {
    const char* name;
    std::string text;
    int result;
};

std::ostream& operator<<(std::ostream& os, const LongLineCase& c) {
    return os << c.name;
}

class LstLineLimit : public ::testing::TestWithParam<LongLineCase> {};

// With 1015 filler characters the line is 8 + 1015 = 1023 long and just fits; with 1016 it is 1024
// and is refused. Before CR LF one fewer fits, because the CR counts: 8 + 1014 + 1 = 1023. Comment
// lines are exempt from the limit.
TEST_P(LstLineLimit, RefusesLinesLongerThanTheBuffer) {
    const LongLineCase& c = GetParam();
    qel::LogCapture capture;
    OVRA_Lst lst;
    EXPECT_EQ(lst_test::ParseText(c.text, lst), c.result);
    EXPECT_EQ(capture.Contains("SWHOOK::A line of the LST file is longer than 1023 characters"),
              c.result == LST_ERR_MALICIOUS_CHAR);
}

// The letter a passes the character check, so a line filled with it can be refused for its length
// alone.
std::string Fill(size_t n) {
    return std::string(n, 'a');
}

// "Open1 = " is 8 characters; the LF does not count against the 1023.
const LongLineCase kLineCases[] = {
    {"OpenFillsBuffer", kAll + "Open1 = " + Fill(1015) + "\nOptions = Delay\n", LST_OK},
    {"OpenFillsBufferCrLf", kAll + "Open1 = " + Fill(1014) + "\r\n", LST_OK},
    {"OpenFillsBufferAtEnd", kAll + "Open1 = " + Fill(1015), LST_OK},
    {"OpenOneTooLong", kAll + "Open1 = " + Fill(1016) + "\n", LST_ERR_MALICIOUS_CHAR},
    {"OpenFarTooLong", kAll + "Open1 = " + Fill(5000) + ".tar.gz\nOpen2 = b\n",
     LST_ERR_MALICIOUS_CHAR},
    {"ItemTooLong", kAll + "Item1 = " + Fill(2000) + "\nOpen1 = a\n", LST_ERR_MALICIOUS_CHAR},
    {"SectionLineTooLong", "[LUMOGen3.0_ALL, VIN=" + Fill(1100) + "]\nOpen1 = a\n",
     LST_ERR_MALICIOUS_CHAR},
    {"TextBeforeSectionTooLong", Fill(1500) + "\n" + kAll + "Open1 = a\n", LST_ERR_MALICIOUS_CHAR},
    {"LongCommentIsSkipped", "; " + Fill(8000) + "\n" + kAll + "Open1 = a\n", LST_OK},
};

INSTANTIATE_TEST_SUITE_P(Cases, LstLineLimit, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LongLineCase>& info) {
                             // GoogleTest takes no spaces in these names and needs them unique,
                             // which binds the name of a new case.
                             return std::string(info.param.name);
                         });

// LST_OK alone would not reveal a value cut at the end of the buffer, so the longest one that fits
// is compared in full.
TEST(LstHostile, FullLengthOpenValueIsKeptWhole) {
    OVRA_Lst lst;
    const std::string value = Fill(1015);
    ASSERT_EQ(lst_test::ParseText(kAll + "Open1 = " + value + "\n", lst), LST_OK);
    EXPECT_EQ(lst.get_ObjSection(LST_SECTION_ALL)->Open[0], value);
}

TEST(LstHostile, NulBytesEndTheTextOfALine) {
    OVRA_Lst lst;
    // The s suffix keeps the bytes behind an embedded NUL, where a plain literal would end. The
    // first NUL drops the junk on its line; the second stands at the start of a line, so neither
    // Open2 is taken.
    const std::string text = kAll + "Open1 = a.tar.gz\0 junk\n"s + "\0Open2 = b\n"s + "Open2 = c\n";
    EXPECT_EQ(lst_test::ParseText(text, lst), LST_OK);
    const OVRA_Section_tag* s = lst.get_ObjSection(LST_SECTION_ALL);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Open[0], "a.tar.gz");
    EXPECT_EQ(s->open_count, 1) << "a line that starts with NUL reads as the end";
}

TEST(LstHostile, RawBytesEndWithAResultCode) {
    // Every byte value, lines of every length up to past the buffer, in a few seeded orders.
    uint32_t seed = 12345;
    // Even rounds start inside a section, so entries have a place to go; odd rounds start without
    // one and may end in LST_ERR_NO_SECTION. Round 30 adds 2910 pieces and round 31 wraps to 7.
    for (int round = 0; round < 200; ++round) {
        std::string text = round % 2 == 0 ? kAll : std::string();
        const size_t size = (round * 97) % 3000;
        for (size_t i = 0; i < size; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The piece comes from bits 16 to 19 and the raw byte below from bits 24 to 31,
            // because the low bits of such a generator repeat after a few steps.
            const unsigned pick = (seed >> 16) % 16;
            static const char* const kPieces[] = {
                "\n", "Item1=", "Open1=", "Key1=", "IV1=", "Options=Delay", "[LUMOGen3.0_ALL]",
                "\r", ";",      "%",      "\t",    " ",    "Open2 = a/b",   "..",
                "/",  "_"};
            text += kPieces[pick];
            text.push_back(static_cast<char>(seed >> 24));
        }
        OVRA_Lst lst;
        const int result = lst_test::ParseText(text, lst);
        EXPECT_TRUE(result == LST_OK || result == LST_ERR_NO_SECTION ||
                    result == LST_ERR_MALICIOUS_CHAR)
            << "round " << round << " result " << result;
        // Open lines recur many times in this text, so the count must stop at the package limit in
        // each section that exists.
        for (int t = 0; t < kLstSectionSlots; ++t) {
            const OVRA_Section_tag* s = lst.get_ObjSection(t);
            if (s != nullptr) {
                EXPECT_GE(s->open_count, 0);
                EXPECT_LE(s->open_count, kLstMaxPackages);
            }
        }
    }
}

struct WhiteSpaceCase {
    std::string in;
    std::string out;
};

TEST(LstText, IsWhiteSpaceDropsOnlyTrailingWhiteSpace) {
    const WhiteSpaceCase cases[] = {
        {"abc", "abc"}, {"abc \t\n\v\f\r", "abc"}, {" a b ", " a b"}, {"\r\n", ""},
        {"", ""},       {"a\0 "s, "a\0"s},
    };
    for (const WhiteSpaceCase& c : cases) {
        EXPECT_EQ(OVRA_IsWhiteSpace(c.in), c.out);
    }
    // The capture starts after the loop, whose abc cases could otherwise satisfy the search for
    // "Str data ab".
    qel::LogCapture capture;
    OVRA_IsWhiteSpace("ab ");
    EXPECT_TRUE(capture.Contains("Str data ab"));
    OVRA_IsWhiteSpace(" ");
    EXPECT_TRUE(capture.Contains("Str data  empty"));
}

// The value starts after the first =, so a=b=c gives b=c, and a line without = comes back whole
// apart from its line end. A keyword may be followed by digits but not by letters. An entry key
// must match its full number, so IV10 is not entry 1.
TEST(LstText, EntryValueAndKeys) {
    EXPECT_EQ(OVRA_LstEntryValue("Open1 = \t\r a b \r\n"), "a b");
    EXPECT_EQ(OVRA_LstEntryValue("Open1 =\v x"), "\v x") << "leading VT and FF stay";
    EXPECT_EQ(OVRA_LstEntryValue("Open1 a=b=c"), "b=c");
    EXPECT_EQ(OVRA_LstEntryValue("Open1\r\n"), "Open1");
    EXPECT_TRUE(OVRA_LstHasKeyword("Open", "Open"));
    EXPECT_TRUE(OVRA_LstHasKeyword("Open12=", "Open"));
    EXPECT_FALSE(OVRA_LstHasKeyword("Opens", "Open"));
    EXPECT_FALSE(OVRA_LstHasKeyword("Ope", "Open"));
    EXPECT_FALSE(OVRA_LstHasKeyword("xOpen1", "Open"));
    EXPECT_TRUE(OVRA_LstHasEntryKey("IV10 = x", "IV", 10));
    EXPECT_FALSE(OVRA_LstHasEntryKey("IV10 = x", "IV", 1));
    EXPECT_FALSE(OVRA_LstHasEntryKey("IV 1 = x", "IV", 1));
    EXPECT_TRUE(OVRA_LstHasEntryKey("IV1", "IV", 1));
}

}  // namespace
