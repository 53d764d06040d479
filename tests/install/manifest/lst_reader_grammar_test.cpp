// The manifest grammar as a table: small manifest texts and what the reader makes of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "install/installer_result.h"
#include "install/manifest/lst_model.h"
#include "platform/kxlog.h"
#include "tests/install/manifest/lst_support.h"

namespace {

using Check = std::function<void(const OVRA_Lst&)>;

// One row of the grammar table. The result covers only reading: a manifest can be read with LST_OK
// and still be turned down later, for example for an empty Open1.
struct GrammarCase {
    // Becomes part of the test name, so it must be unique in the table and consist of letters,
    // digits and underscores.
    const char* name;
    std::string text;
    int result;
    // May be null for rows where only the result and the logs matter.
    Check check;
    std::vector<std::string> logs;  // texts the reader must have logged
};

// Lets the test framework print the case name when a row fails, instead of the raw bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const GrammarCase& c) {
    return os << c.name;
}

const OVRA_Section_tag& Section(const OVRA_Lst& lst, int type) {
    // Returned when the section is missing: the test is marked as failed, yet the checks that
    // follow can still read an empty section instead of a null pointer. It is static because the
    // function returns a reference.
    static const OVRA_Section_tag kMissing;
    const OVRA_Section_tag* s = lst.get_ObjSection(type);
    EXPECT_NE(s, nullptr) << "no section of type " << type;
    return s != nullptr ? *s : kMissing;
}

// Only the given section types were read.
void ExpectOnly(const OVRA_Lst& lst, std::vector<int> types) {
    // Looks at unwanted slots as well as wanted ones, so a line sorted into the wrong type fails
    // twice. An empty list means that no section may exist.
    for (int t = 0; t < kLstSectionSlots; ++t) {
        const bool wanted = std::find(types.begin(), types.end(), t) != types.end();
        EXPECT_EQ(lst.get_ObjSection(t) != nullptr, wanted) << "section type " << t;
    }
}

// Builds entry groups numbered from 1, in the order Item, Open, Key, IV. Without keys a group is
// just the Item and Open pair.
std::string Groups(int count, bool keys) {
    std::string text;
    for (int n = 1; n <= count; ++n) {
        const std::string i = std::to_string(n);
        text += "Item" + i + " = item " + i + "\nOpen" + i + " = Halvo/p" + i + ".tar.gz\n";
        if (keys) {
            text += "Key" + i + " = k" + i + "\nIV" + i + " = v" + i + "\n";
        }
    }
    return text;
}

// Has to stay above the table, as does its use order: both are filled at program start in the
// order they are defined, and the table's texts are built from this string.
const std::string kAll = "[LUMOGen3.0_ALL]\n";

// Text ahead of the first section is treated in two ways, shown by the last rows. A free line such
// as a title is dropped and reading goes on, but an Item1 or Open1 entry there ends the parse with
// LST_ERR_NO_SECTION, even if a good section follows.
const GrammarCase kCases[] = {
    {"ExampleAllSection",
     "; manifest for all units\n[LUMOGen3.0_ALL]\nItem1 = Navigation engine\n"
     "Open1 = pkgs/nav_engine.tar.gz\nItem2 = Voice data\nOpen2 = pkgs/voice_data.tar.gz\n"
     "Options = SilentInstall, RenameLst\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         ExpectOnly(lst, {LST_SECTION_ALL});
         EXPECT_EQ(lst.get_b_all(), 1);
         EXPECT_EQ(lst.get_Section_version_value(), LST_SECTION_ALL);
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         EXPECT_EQ(s.Section_name, "[LUMOGen3.0_ALL]");
         EXPECT_EQ(s.open_count, 2);
         EXPECT_EQ(s.Item[0], "Navigation engine");
         EXPECT_EQ(s.Open[0], "pkgs/nav_engine.tar.gz");
         EXPECT_EQ(s.Open[1], "pkgs/voice_data.tar.gz");
         EXPECT_EQ(s.b_Open1, 1);
         EXPECT_EQ(s.b_SilentInstall, 1);
         EXPECT_EQ(s.b_RenameLst, 1);
         EXPECT_EQ(s.b_AutoInstall, 0);
         // Options keeps the text after the equals sign as written; the flags above are derived
         // from it.
         EXPECT_EQ(s.Options, "SilentInstall, RenameLst");
     },
     {"The line read is a Section", "The Section is of type ALL", "The Open1 parameter is set",
      "SilentInstall option is found", "RenameLst option is found"}},
    {"ImageVersionSection",
     "[LUMOGen3.0_PRODTEST_14.20.07]\nOpen1 = image/map.tar.gz\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         ExpectOnly(lst, {LST_SECTION_IMAGE_VERSION});
         EXPECT_EQ(lst.get_b_img_version(), 1);
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_IMAGE_VERSION);
         EXPECT_EQ(s.Image_type, LST_IMAGE_PRODTEST);
         // Set because the path, image/map.tar.gz, names an image. The flag belongs to the
         // package, with the same index as Open.
         EXPECT_EQ(s.b_open_is_image[0], 1);
     },
     {"The Section is of type ImageVersion", "Image Type is PRODTEST",
      "The open parameter contains the path of an image"}},
    {"BuildNoSection",
     "[LUMOGen3.0_14.20.07]\nOpen1 = a.tar.gz\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         ExpectOnly(lst, {LST_SECTION_BUILD_NO});
         EXPECT_EQ(lst.get_b_build_no(), 1);
         // The dot in 3.0 is counted along with the two in 14.20.07, which gives three. Anyone
         // changing the type rules has to allow for that extra dot.
         EXPECT_EQ(lst.dot_count, 3);
         EXPECT_EQ(lst.underscore_count, 1);
     },
     {"The Section is of type Build_No"}},
    {"MajorNoSections",
     "[LUMOGen3.0_14]\nOpen1 = a.tar.gz\n[LUMOGen3.0_14.20]\nOpen1 = b.tar.gz\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         // 14 and 14.20 are both of type Major_No. There is one slot per type, so the later
         // section takes the place of the earlier one.
         ExpectOnly(lst, {LST_SECTION_MAJOR_NO});
         EXPECT_EQ(lst.b_major_no, 1);
         EXPECT_EQ(Section(lst, LST_SECTION_MAJOR_NO).Open[0], "b.tar.gz") << "second replaces";
     },
     {"The Section is of type Major_No"}},
    {"DottedConfigIsMinorNo",
     "[LUMOGen3.0_ALL, DE01=1.5]\nOpen1 = a.tar.gz\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         // The dot inside the value 1.5 changes the type of the whole section. The same line with
         // DE01=15, in the next row, stays an ALL section.
         ExpectOnly(lst, {LST_SECTION_MINOR_NO});
         EXPECT_EQ(lst.b_minor_no, 1);
     },
     {"The Section is of type Minor_No"}},
    {"ConfigParameter",
     "[LUMOGen3.0_ALL, DE01=15]\nOpen1 = a.tar.gz\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         // A parameter other than ESN and VIN is split at its equals sign into name and value.
         EXPECT_EQ(s.Config_name, "DE01");
         EXPECT_EQ(s.Config_value, "15");
     },
     {"Config Name is DE01", "Config Value is 15"}},
    {"EsnAndVin",
     "[LUMOGen3.0_ALL, ESN=123456, VIN=1ABC]\nOpen1 = a.tar.gz\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         EXPECT_EQ(s.ESN, "123456");
         EXPECT_EQ(s.VIN, "1ABC");
         // The name keeps the complete line with its parameters, so it cannot be compared with a
         // bare section header.
         EXPECT_EQ(s.Section_name, "[LUMOGen3.0_ALL, ESN=123456, VIN=1ABC]");
     },
     {"Optional Params are found  ESN=123456, VIN=1ABC]", "ESN 123456", "VIN value is 1ABC"}},
    {"QuotesRemovedLeadingBlankKept",
     "[LUMOGen3.0_ALL, VIN= \"1AB C\" , ESN=\"77\"]\nOpen1 = a\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         // The value starts right after the equals sign, so the blank before the opening quote
         // stays. The quotes and the blank before the comma go, and the blank inside the quotes is
         // kept. VIN may also stand before ESN.
         EXPECT_EQ(s.VIN, " 1AB C");
         EXPECT_EQ(s.ESN, "77");
     },
     {}},
    {"NoParameters",
     kAll + "Open1 = a\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         EXPECT_TRUE(s.ESN.empty());
         EXPECT_TRUE(s.VIN.empty());
         EXPECT_TRUE(s.Config_name.empty());
     },
     {"Optional Params are not found in [LUMOGen3.0_ALL]"}},
    {"RefusedSectionIgnoresItsEntries",
     "[LUMOGen3.0_ALLX]\nOpen1 = x.tar.gz\n[OTHER_ALL]\nOpen1 = y\n" + kAll + "Open1 = a\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         // A refused header makes the reader skip the entries below it, so x.tar.gz and y do not
         // land in another section.
         ExpectOnly(lst, {LST_SECTION_ALL});
         // The error flag tells about the most recent header only: the accepted ALL section clears
         // what the two refused ones had set.
         EXPECT_EQ(lst.b_section_error, 0);
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         EXPECT_EQ(s.open_count, 1);
         EXPECT_EQ(s.Open[0], "a");
     },
     {"This Section [LUMOGen3.0_ALLX] does not belong to Gen3", "Invalid Section",
      "This Section [OTHER_ALL] does not belong to Gen3"}},
    {"RefusedLineLast",
     kAll + "Open1 = a\n[Foo]\nOpen2 = b\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         // Here the refused line comes last, so the flag stays. Open2 below it is not added to the
         // ALL section, although that section would be waiting for just that number.
         EXPECT_EQ(lst.b_section_error, 1);
         EXPECT_EQ(Section(lst, LST_SECTION_ALL).open_count, 1);
     },
     {"Not a Section"}},
    {"KeyAndIvNumbering",
     kAll + "Item1 = one\nOpen1 = a\nKey1 = k1\nIV1 = v1\nItem2 = two\nOpen2 = b\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         EXPECT_EQ(s.open_count, 2);
         EXPECT_EQ(s.Item[1], "two");
         // Key and IV are stored under the package count at the time they are read. Key1 follows
         // Open1, when the count is 1, so it goes to index 1, while Item1 and Open1 are at index
         // 0. Code that pairs a package with its key has to add one.
         EXPECT_EQ(s.Key[1], "k1");
         EXPECT_EQ(s.IV[1], "v1");
         EXPECT_TRUE(s.Key[0].empty());
         EXPECT_TRUE(s.IV[0].empty());
         EXPECT_EQ(s.key_index, 2);
         EXPECT_EQ(s.item_index, 2);
     },
     {"The line read is the Key parameter", "Description of IV Parameter is v1"}},
    {"TenGroupsKeepKey10AndIv10",
     kAll + Groups(10, true) + "Options = Delay\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         EXPECT_EQ(s.open_count, 10);
         EXPECT_EQ(s.Open[9], "Halvo/p10.tar.gz");
         EXPECT_EQ(s.Item[9], "item 10");
         // With the shift by one, the tenth key goes to index 10, so Key and IV need eleven places
         // where Item and Open need ten.
         EXPECT_EQ(s.Key[10], "k10");
         EXPECT_EQ(s.IV[10], "v10");
         EXPECT_EQ(s.b_Delay, 1);
     },
     {}},
    {"CommentsBlanksAndPrefixes",
     "# header\n\n;x\n   indented comment\n%%[LUMOGen3.0_ALL]\n\n\tItem1 = tabbed\n"
     "%Open1 = a.tar.gz\n; between\n\r\nOptions = Delay\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         // Percent signs and a tab ahead of an entry are skipped, but a line that starts with a
         // space is a comment. Comments and empty lines, also one with only a carriage return, may
         // stand between the entries of a group without ending it.
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         EXPECT_EQ(s.Item[0], "tabbed");
         EXPECT_EQ(s.Open[0], "a.tar.gz");
         EXPECT_EQ(s.b_Delay, 1);
     },
     {}},
    {"IndentedEntryIsComment",
     kAll + " Open1 = skipped\nOpen1 = a\n",
     LST_OK,
     [](const OVRA_Lst& lst) { EXPECT_EQ(Section(lst, LST_SECTION_ALL).Open[0], "a"); },
     {}},
    {"CrLfAndTrailingWhiteSpace",
     "[LUMOGen3.0_ALL, VIN=1ABC ]  \r\nItem1 =\t Navi \t\r\nOpen1=a.tar.gz \t\r\n"
     "Options = Silent\v\f\r\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         // White space after the closing bracket is cut off, but the blank before it remains in
         // the name. The VIN taken from the same line is trimmed.
         EXPECT_EQ(s.Section_name, "[LUMOGen3.0_ALL, VIN=1ABC ]");
         EXPECT_EQ(s.VIN, "1ABC");
         EXPECT_EQ(s.Item[0], "Navi");
         EXPECT_EQ(s.Open[0], "a.tar.gz");
         EXPECT_EQ(s.Options, "Silent");
         // The short word Silent is enough to set the flag, and the vertical tab and form feed
         // after it do not get in the way.
         EXPECT_EQ(s.b_SilentInstall, 1);
     },
     {}},
    {"ElevenPairsKeepTen",
     kAll + Groups(11, false),
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         // After ten groups the reader looks for a section header. Item11 and Open11 are then no
         // sections and are dropped with a log, not with an error.
         EXPECT_EQ(s.open_count, 10);
         EXPECT_EQ(s.Open[9], "Halvo/p10.tar.gz");
     },
     {"Not a Section"}},
    {"TenPairsThenNextSection",
     kAll + Groups(10, false) + "[LUMOGen3.0_14.20.07]\nOpen1 = b\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         // The limit must not cost the line that follows: the header after the tenth group still
         // opens its own section.
         ExpectOnly(lst, {LST_SECTION_ALL, LST_SECTION_BUILD_NO});
         EXPECT_EQ(Section(lst, LST_SECTION_ALL).open_count, 10);
         EXPECT_EQ(Section(lst, LST_SECTION_BUILD_NO).Open[0], "b");
         // The value names the section read last, until a selection changes it.
         EXPECT_EQ(lst.get_Section_version_value(), LST_SECTION_BUILD_NO);
     },
     {}},
    {"OptionsRightAfterSectionIgnored",
     kAll + "Options = Delay, SilentInstall\nOpen1 = a\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         EXPECT_EQ(s.b_Delay, 0);
         EXPECT_EQ(s.b_SilentInstall, 0);
         // An Options line with no Open before it ends the entry groups. The reader then looks for
         // the next header, so the Open1 that follows is lost too.
         EXPECT_EQ(s.open_count, 0);
     },
     {"No Open parameter is found", "Not a Section"}},
    {"OptionsAfterItemIgnored",
     kAll + "Open1 = a\nItem2 = b\nOptions = Delay\n",
     LST_OK,
     [](const OVRA_Lst& lst) { EXPECT_EQ(Section(lst, LST_SECTION_ALL).b_Delay, 0); },
     {}},
    {"AllOptionKeywords",
     kAll + "Open1 = a\nOptions=AutoInstall;RenameLst|SilentInstall Include,Delay Transaction\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         // The keywords are divided by a semicolon, a bar, a blank and commas in turn. The kind of
         // separator makes no difference.
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         EXPECT_EQ(s.b_AutoInstall, 1);
         EXPECT_EQ(s.b_RenameLst, 1);
         EXPECT_EQ(s.b_SilentInstall, 1);
         EXPECT_EQ(s.b_Include, 1);
         EXPECT_EQ(s.b_Delay, 1);
         EXPECT_EQ(s.b_Transaction, 1);
     },
     {"AutoInstall option is found", "Include option is found", "Transaction option is found",
      "Delay option is found"}},
    {"OptionsAreCaseSensitive",
     kAll + "Open1 = a\nOptions = silentinstall, delay\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         // A wrongly spelled option raises no error; it is just not set. The text itself is still
         // stored as an Options line.
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         EXPECT_EQ(s.b_SilentInstall, 0);
         EXPECT_EQ(s.b_Delay, 0);
     },
     {"The line read is the Options parameter"}},
    {"EmptyOpen1",
     kAll + "Open1 =\nOpen2 = b\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         // An empty Open1 still takes index 0, so Open2 fits as the second package. The cleared
         // b_Open1 is what lets a later step refuse the section; the reader itself returns LST_OK.
         EXPECT_EQ(s.b_Open1, 0);
         EXPECT_EQ(s.open_count, 2);
         EXPECT_EQ(s.Open[1], "b");
     },
     {"SWHOOK::Open Parameter is empty", "The open parameter is empty"}},
    {"StrayOpen1DoesNotMakeEmptyOpen1Usable",
     kAll + "Open1 = \nOpen1 = b\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         // The empty first line has used up number 1, so the reader is waiting for Open2 and drops
         // the second Open1. The flag must not be set by a value that was not stored.
         EXPECT_EQ(s.b_Open1, 0);
         EXPECT_TRUE(s.Open[0].empty());
     },
     {"The Open2 parameter not found"}},
    {"EmptyOpen2IsRetried",
     kAll + "Open1 = a\nOpen2 =\nOpen2 = b\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         // Unlike an empty Open1, an empty Open2 takes no place. The count stays at 1, the reader
         // still expects Open2, and the next line with that number is stored.
         EXPECT_EQ(s.open_count, 2);
         EXPECT_EQ(s.Open[1], "b");
     },
     {}},
    {"WrongOpenNumberDropped",
     kAll + "Open2 = b\nOptions = Delay\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         // Numbers have to follow on from the count: with no package yet, only Open1 is accepted,
         // and Open2 is dropped instead of leaving a gap.
         EXPECT_EQ(s.open_count, 0);
         EXPECT_EQ(s.b_Delay, 1) << "the line after it is read as the rest of group 1";
     },
     {"The Open1 parameter not found"}},
    {"EmptyItemIsMissing",
     kAll + "Item1 =\nOpen1 = a\nItem2 = \nOpen2 = b\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         // Item is only a description, so an empty one does not hold back the package below it.
         EXPECT_EQ(s.open_count, 2);
         EXPECT_TRUE(s.Item[0].empty());
         EXPECT_TRUE(s.Item[1].empty());
     },
     {"Item Parameter is empty", "The Item parameter is empty"}},
    {"LineWithoutEqualsIsWholeValue",
     kAll + "Item1 Navi\nOpen1 = a\n",
     LST_OK,
     [](const OVRA_Lst& lst) { EXPECT_EQ(Section(lst, LST_SECTION_ALL).Item[0], "Item1 Navi"); },
     {}},
    // Keywords count only at the start of a line.
    {"KeywordInsideItemValue",
     kAll + "Open1 = a\nItem2 = Navigation Options\nOpen2 = b\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         // If the word Options in the description were taken for a keyword, the group would end
         // here and Open2 would be lost.
         EXPECT_EQ(s.open_count, 2);
         EXPECT_EQ(s.Item[1], "Navigation Options");
     },
     {}},
    {"OpenHoldingIvIsNotAnIvLine",
     kAll + "Open1 = a\nOpen2 = Halvo/DRIVE_ASSIST.tar.gz\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         // DRIVE_ASSIST contains the letters IV, which must not turn this Open line into an IV
         // entry.
         EXPECT_EQ(s.open_count, 2);
         EXPECT_EQ(s.Open[1], "Halvo/DRIVE_ASSIST.tar.gz");
     },
     {}},
    {"ItemAfterOpenStartsNextGroup",
     kAll + "Open1 = a\nItem2 = DRIVER\nOpen2 = b\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         EXPECT_EQ(s.Item[1], "DRIVER");
         // DRIVER also contains IV, this time in an Item line standing where a Key or IV may
         // follow the first package. It has to open group 2 and leave the IV table empty.
         EXPECT_TRUE(s.IV[1].empty());
         EXPECT_EQ(s.open_count, 2);
     },
     {}},
    {"Item10DoesNotPassForItem1",
     kAll + "Item10 = ten\nOpen1 = a\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         // Item10 begins with the text Item1, so the number has to be compared up to its end. The
         // line is dropped, and Open1 after it is still read.
         EXPECT_TRUE(s.Item[0].empty());
         EXPECT_EQ(s.open_count, 1);
     },
     {"The Item1 parameter not found"}},
    {"LongerWordIsNoKeyword",
     kAll + "Open1 = a\nKeyboard = x\nOpen2 = b\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         // Keyboard starts with Key but is a longer word, so it is no entry at all.
         EXPECT_TRUE(s.Key[1].empty());
         EXPECT_EQ(s.open_count, 1) << "the unknown line ends the entry groups";
     },
     {"No Open parameter is found"}},
    {"SecondAllSectionReplacesFirst",
     kAll + "Open1 = a\nOpen2 = b\n" + kAll + "Open1 = c\n",
     LST_OK,
     [](const OVRA_Lst& lst) {
         const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
         EXPECT_EQ(s.open_count, 1);
         EXPECT_EQ(s.Open[0], "c");
         // The second section starts from an empty one. If the two were merged, Open2 of the first
         // would survive at index 1.
         EXPECT_TRUE(s.Open[1].empty());
     },
     {}},
    {"LastOptionsLineWithoutLf",
     kAll + "Open1 = a\nOptions = Delay",
     LST_OK,
     [](const OVRA_Lst& lst) { EXPECT_EQ(Section(lst, LST_SECTION_ALL).b_Delay, 1); },
     {}},
    {"LastSectionLineWithoutLfIsDropped",
     kAll + "Open1 = a\n[LUMOGen3.0_14.20.07]",
     LST_OK,
     [](const OVRA_Lst& lst) { ExpectOnly(lst, {LST_SECTION_ALL}); },
     {"Reached End of the file"}},
    {"SectionWithoutEntries",
     kAll,
     LST_OK,
     [](const OVRA_Lst& lst) { EXPECT_EQ(Section(lst, LST_SECTION_ALL).open_count, 0); },
     {"Reached End of the file"}},
    {"TextBeforeSectionIsDropped",
     "Manifest of the workshop\n" + kAll + "Open1 = a\n",
     LST_OK,
     [](const OVRA_Lst& lst) { EXPECT_EQ(Section(lst, LST_SECTION_ALL).open_count, 1); },
     {"Not a Section"}},
    // The layout the transaction writer produces: leading empty line, empty Items, Options
    // lines without LF of their own and no LF at the end.
    {"TransactionWriterLayout",
     "\n[LUMOGen3.0_14.20.07, VIN=1ABC]\nItem1 = \nOpen1 = Halvo/a.tar.gz\nItem2 = b\n"
     "Open2 = Halvo/b.tar.gz\nOptions = SilentInstall ,Delay , \n[LUMOGen3.0_ALL]\nItem1 = c\n"
     "Open1 = Halvo/c.tar.gz\nOptions = SilentInstall ,Include , Transaction , ",
     LST_OK,
     [](const OVRA_Lst& lst) {
         ExpectOnly(lst, {LST_SECTION_BUILD_NO, LST_SECTION_ALL});
         const OVRA_Section_tag& b = Section(lst, LST_SECTION_BUILD_NO);
         // The empty line at the top is skipped, and the parameters survive being written and read
         // again.
         EXPECT_EQ(b.Section_name, "[LUMOGen3.0_14.20.07, VIN=1ABC]");
         EXPECT_EQ(b.VIN, "1ABC");
         EXPECT_EQ(b.open_count, 2);
         EXPECT_TRUE(b.Item[0].empty());
         // The trailing commas and blanks of the writer do no harm, because the flags depend on
         // the keywords alone.
         EXPECT_EQ(b.b_SilentInstall, 1);
         EXPECT_EQ(b.b_Delay, 1);
         // Options belong to their own section: Include stands only in the second one and must not
         // spill over.
         EXPECT_EQ(b.b_Include, 0);
         const OVRA_Section_tag& a = Section(lst, LST_SECTION_ALL);
         EXPECT_EQ(a.Open[0], "Halvo/c.tar.gz");
         EXPECT_EQ(a.b_Include, 1);
         // The last line has no line feed but is still evaluated. A section header without one at
         // the end of the file is dropped instead, as another row shows.
         EXPECT_EQ(a.b_Transaction, 1);
     },
     {}},
    {"NoSectionInFile",
     "Item1 = x\n" + kAll + "Open1 = a\n",
     LST_ERR_NO_SECTION,
     [](const OVRA_Lst& lst) { ExpectOnly(lst, {}); },
     {"No section found in LST. Hence "}},
    {"OpenBeforeSection", "Open1 = a\n" + kAll, LST_ERR_NO_SECTION, nullptr, {}},
    {"CommentsOnly", "; one\n# two\n\n", LST_ERR_NO_SECTION, nullptr, {"Reached End of the file"}},
    {"EmptyFile", "", LST_ERR_NO_SECTION, nullptr, {}},
    {"ItemWordInsideTextBeforeSection",
     "Notes on Open items\n" + kAll + "Open1 = a\n",
     LST_OK,
     nullptr,
     {}},
};

// Carries no state of its own; each row builds its own model in the test body.
class LstGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(LstGrammar, Parses) {
    const GrammarCase& c = GetParam();
    // Must exist before the parse, since the expected texts are logged while reading.
    qel::LogCapture capture;
    OVRA_Lst lst;
    EXPECT_EQ(lst_test::ParseText(c.text, lst), c.result);
    // Runs even if the result was wrong, so one run shows both the code and the content that came
    // out.
    if (c.check) {
        c.check(lst);
    }
    for (const std::string& log : c.logs) {
        EXPECT_TRUE(capture.Contains(log)) << "missing log: " << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LstGrammar, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GrammarCase>& info) {
                             // Uses the row name instead of a running number, so a failing case
                             // can be found and run by name.
                             return std::string(info.param.name);
                         });

TEST(LstReader, MissingFileIs35) {
    qel::LogCapture capture;
    OVRA_Lst lst;
    EXPECT_EQ(lst.OVRA_ParseAllSections("/nonexistent/dir/install.lst"), OVRA_ERROR);
    EXPECT_TRUE(capture.Contains("Unable to open LST file /nonexistent/dir/install.lst .."));
    // Validation reports a file that cannot be opened with the same code as the parse, so callers
    // can tell it from a file without a section.
    EXPECT_EQ(lst.OVRA_ValidateLSTfile("/nonexistent/dir/install.lst"), OVRA_ERROR);
}

TEST(LstReader, ValidationNamesTheFile) {
    qel_test::TempDir dir;
    const std::string good = dir.Write("good.lst", kAll + "Open1 = a\n");
    const std::string bad = dir.Write("bad.lst", "Open1 = a\n");
    qel::LogCapture capture;
    // One object serves both validations, so the second result must not be influenced by the good
    // file before it.
    OVRA_Lst lst;
    EXPECT_EQ(lst.OVRA_ValidateLSTfile(good), LST_OK);
    EXPECT_TRUE(capture.Contains("LST File in path " + good + " is validated"));
    EXPECT_EQ(lst.OVRA_ValidateLSTfile(bad), LST_ERR_NO_SECTION);
    EXPECT_TRUE(
        capture.Contains("No section found in LST. Hence " + bad + " is Not a Valid LST File"));
    // After validating, the object holds no section. A caller who wants the entries has to parse
    // the file as a separate step.
    ExpectOnly(lst, {});
}

TEST(LstReader, StreamEntryMatchesFileEntry) {
    const std::string text = kAll + "Item1 = x\nOpen1 = a.tar.gz\nOptions = Delay\n";
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    OVRA_Lst lst;
    // The stream still stands at its end after the write, so the reader has to go back to the
    // start itself. The second argument is only a name for the stream, not a path to open.
    EXPECT_EQ(lst.OVRA_ParseAllSections(f, "memory"), LST_OK);
    // The caller keeps ownership: the reader must leave the stream open, or this would close it a
    // second time.
    std::fclose(f);
    const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
    EXPECT_EQ(s.Open[0], "a.tar.gz");
    EXPECT_EQ(s.b_Delay, 1);
    // A null stream gives the same error as a file that cannot be opened.
    EXPECT_EQ(lst.OVRA_ParseAllSections(nullptr, "none"), OVRA_ERROR);
}

TEST(LstReader, LineTestsRefuseNullAndNoSection) {
    qel::LogCapture capture;
    OVRA_Lst lst;
    // Null is refused even with a full buffer size, so the pointer has to be tested before the
    // text is looked at.
    EXPECT_EQ(lst.OVRA_IsSectionLine(nullptr, kLstLineBufferSize), 0);
    EXPECT_TRUE(capture.Contains("Parameter passed is NULL"));
    char item[] = "Item1 = x";
    // The line is a correct Item, but without a section there is nowhere to store it. The Options
    // test uses the same text and must cope with the missing section as well.
    EXPECT_EQ(lst.OVRA_IsItem(item, sizeof(item)), 0);
    EXPECT_EQ(lst.OVRA_IsOptions(item, sizeof(item)), 0);
    // Nothing is left of this line after trimming, and it is logged as empty rather than as a
    // wrong section.
    char blank[] = " \t\r\n";
    EXPECT_EQ(lst.OVRA_IsSectionLine(blank, sizeof(blank)), 0);
    EXPECT_TRUE(capture.Contains("Str data  empty"));
}

TEST(LstReader, OpenTableNeverPassesTen) {
    OVRA_Lst lst;
    char section[] = "[LUMOGen3.0_ALL]";
    // Recognising the header also creates the section and makes it current, which the Open and Key
    // tests below depend on.
    ASSERT_EQ(lst.OVRA_IsSectionLine(section, sizeof(section)), 1);
    // Called directly, past the ten groups the parse allows.
    for (int n = 1; n <= 12; ++n) {
        std::string line = "Open" + std::to_string(n) + " = p.tar.gz";
        // The line tests take a writable buffer, so the text is copied. The size passed on
        // includes the closing NUL.
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        // The result stays 1 for numbers 11 and 12 too: it says that the line is an Open line, not
        // that the package was stored.
        EXPECT_EQ(lst.OVRA_IsOpen(buf.data(), static_cast<int>(buf.size())), 1);
        std::string key = "Key" + std::to_string(n) + " = k";
        std::vector<char> kbuf(key.begin(), key.end());
        kbuf.push_back('\0');
        lst.OVRA_IsKey(kbuf.data(), static_cast<int>(kbuf.size()));
    }
    const OVRA_Section_tag& s = Section(lst, LST_SECTION_ALL);
    EXPECT_EQ(s.open_count, kLstMaxPackages);
    // Keys go to the index given by the package count. That count stops at 10, so the keys of
    // rounds 10, 11 and 12 all end up at index 10, the last one, and none is written behind it.
    EXPECT_EQ(s.Key[10], "k");
}

}  // namespace
