// Reads an LST manifest into OVRA_Lst: comment skipping, the validity pass, section
// lines and each section's numbered entry groups and Options line.
#include <cstring>
#include <memory>
#include <string_view>

#include "install/installer_result.h"
#include "install/manifest/lst_line.h"
#include "install/manifest/lst_log.h"
#include "install/manifest/lst_model.h"
#include "install/manifest/lst_text.h"

namespace {

const char kGeneration[] = "LUMOGen3.0_";
const char kAllSection[] = "[LUMOGen3.0_ALL";  // 15 characters
const int kMaxGroups = 10;

// Lets FilePtr close a file opened here whichever return is taken. Streams handed in by a caller
// are not wrapped in it, as the caller keeps them.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool Holds(std::string_view text, const char* part) {
    return text.find(part) != std::string_view::npos;
}

// The NUL-terminated text of a line buffer, never read past `length`.
std::string_view LineText(const char* line, int length) {
    // A null line or a length of zero or less becomes empty text, which the tests below can handle
    // like a line that is not theirs.
    if (line == nullptr || length <= 0) {
        return std::string_view();
    }
    return std::string_view(line, strnlen(line, static_cast<size_t>(length)));
}

// Indexed by section type, so the order must follow the type numbers: 1 is Build_No and 4 is ALL.
const char* const kTypeNames[] = {"ImageVersion", "Build_No", "Major_No", "Minor_No", "ALL"};

// One run of the parse over an open stream.
class LstParse {
  public:
    // The parse borrows both the manifest object and the file; it neither resets the one nor
    // closes the other.
    LstParse(OVRA_Lst& lst, std::FILE* file) : lst_(lst), stream_(file) {}

    int Run();

  private:
    // Skips comments and reads the next line; false when the line is too long.
    bool Next();
    bool IsEmpty() const { return line_.text[0] == '\0'; }
    // The next read returns the current line again.
    void GiveBack() { given_back_ = true; }
    // The entry groups after a section line; false when the parse must stop.
    bool ReadGroups();
    int Refuse();

    OVRA_Lst& lst_;
    OVRA_LstStream stream_;
    OVRA_LstLine line_;
    bool read_any_ = false;
    bool given_back_ = false;
};

// False stands for a line that is too long and for nothing else. The end of the file also returns
// true, so callers look at read_any_, at_eof or an empty text to notice it.
bool LstParse::Next() {
    if (given_back_) {
        // Comments before it were skipped when it was first read.
        given_back_ = false;
        return true;
    }
    lst_.OVRA_SkipComments(stream_);
    read_any_ = stream_.ReadLine(line_);
    return !line_.too_long;
}

int LstParse::Refuse() {
    // A line that does not fit the buffer would be cut into entries nobody wrote.
    LST_ERR("SWHOOK::A line of the LST file is longer than %d characters", kLstLineBufferSize - 1);
    return LST_ERR_MALICIOUS_CHAR;
}

// On entry and at the top of each round line_ holds a line not yet tested. A group is an optional
// Item, an Open, then optional Key, IV and Options lines in that order. A line that fits no place
// is given back, so a following "[...]" line ends the groups and is then seen by Run as the next
// section.
bool LstParse::ReadGroups() {
    for (int group = 0;;) {
        if (lst_.OVRA_IsItem(line_.text, kLstLineBufferSize) != 0 && !Next()) {
            return false;
        }
        if (lst_.OVRA_IsOpen(line_.text, kLstLineBufferSize) == 0) {
            GiveBack();
            LST_INFO("No Open parameter is found");
            return true;
        }
        if (!Next()) {
            return false;
        }
        if (lst_.OVRA_IsKey(line_.text, kLstLineBufferSize) != 0 && !Next()) {
            return false;
        }
        if (lst_.OVRA_IsIV(line_.text, kLstLineBufferSize) != 0 && !Next()) {
            return false;
        }
        // Options closes the section. The line is used up, so nothing is given back and Run goes
        // on with the line after it.
        if (lst_.OVRA_IsOptions(line_.text, kLstLineBufferSize) != 0) {
            return true;
        }
        // The line belongs to the next group or to Run. Giving it back serves both cases: below
        // the limit the Next call returns it at once, and after the tenth group Run receives it.
        GiveBack();
        if (++group == kMaxGroups) {
            return true;
        }
        if (!Next()) {
            return false;
        }
    }
}

// Looks for section lines and lets ReadGroups take the entries behind them. Lines outside a
// section are passed over one at a time, and a section that was read stays in the manifest object
// even when a later line makes the parse fail.
int LstParse::Run() {
    for (;;) {
        if (!Next()) {
            return Refuse();
        }
        if (!read_any_) {
            break;
        }
        if (line_.at_eof || IsEmpty()) {
            LST_INFO("Reached End of the file");
            break;
        }
        // ReadGroups does not report an illegal Open value itself, so the flag is tested before
        // the next section is begun.
        if (lst_.b_malicious != 0) {
            LST_ERR("The Open Parameter contains a malicious character");
            return LST_ERR_MALICIOUS_CHAR;
        }
        if (lst_.OVRA_IsSectionLine(line_.text, kLstLineBufferSize) == 0) {
            LST_INFO("Not a Section");
            continue;
        }
        // A refused section leaves Section_version on the section before it. Going on to
        // ReadGroups would add the refused section's entries to that one; skipping here lets them
        // pass as lines that are no section.
        if (lst_.b_section_error != 0) {
            LST_INFO("Invalid Section");
            continue;
        }
        if (!Next()) {
            return Refuse();
        }
        if (IsEmpty()) {
            LST_INFO("Reached End of the file");
            break;
        }
        if (!ReadGroups()) {
            return Refuse();
        }
    }
    // Needed besides the test in the loop, because the end of the file leaves the loop before that
    // test and the last section may have raised the flag.
    if (lst_.b_malicious != 0) {
        LST_ERR("The Open Parameter contains a malicious character");
        return LST_ERR_MALICIOUS_CHAR;
    }
    return LST_OK;
}

}  // namespace

void OVRA_Lst::OVRA_SkipComments(std::FILE* file) {
    if (file == nullptr) {
        return;
    }
    OVRA_LstStream stream(file);
    OVRA_SkipComments(stream);
}

// Leaves the stream on the first character of a line with content, or at its end. The characters
// are judged one by one, so a comment mark behind a dropped character still counts: "%;note" is
// skipped whole.
void OVRA_Lst::OVRA_SkipComments(OVRA_LstStream& stream) {
    while (!stream.eof()) {
        const int c = stream.Get();
        if (c == EOF) {
            if (stream.error()) {
                LST_ERR("Error in reading LST file");
            }
            return;
        }
        if (stream.error()) {
            LST_ERR("Error in reading parameters from LST file");
            return;
        }
        // A leading blank makes a comment too, so an entry indented with a space is not read,
        // while one indented with a TAB is.
        if (c == ';' || c == '#' || c == ' ') {
            if (!stream.SkipLine() && stream.error()) {
                LST_ERR("Error in reading characters from LST file");
                return;
            }
            continue;
        }
        // Here just the character is dropped and the rest of the line stays: "%Open1" is read as
        // "Open1".
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        // Without this the line would lose its first character and "Open1" would arrive as "pen1".
        stream.Unget();
        return;
    }
}

// Looks for the generation text anywhere in a line and stops at the first hit, so success does not
// promise a section that can be used; that is settled while parsing. Line length is not judged in
// this pass.
int OVRA_Lst::ValidateStream(std::FILE* file, const std::string& name) {
    OVRA_LstStream stream(file);
    OVRA_LstLine line;
    for (;;) {
        OVRA_SkipComments(stream);
        stream.ReadLine(line);
        const std::string_view text = LineText(line.text, kLstLineBufferSize);
        if (text.empty()) {
            LST_INFO("Reached End of the file");
            break;
        }
        // Tested before the keywords, so a line that holds the generation text passes even if it
        // begins with Item or Open.
        if (Holds(text, kGeneration)) {
            LST_INFO("LST File in path %s is validated", name.c_str());
            return LST_OK;
        }
        if (OVRA_LstHasKeyword(text, "Item") || OVRA_LstHasKeyword(text, "Open")) {
            break;
        }
    }
    LST_ERR("No section found in LST. Hence %s is Not a Valid LST File", name.c_str());
    return LST_ERR_NO_SECTION;
}

int OVRA_Lst::OVRA_ValidateLSTfile(const std::string& path) {
    LST_TRACE();
    FilePtr file(std::fopen(path.c_str(), "r"));
    if (!file) {
        LST_ERR("Unable to open LST file %s ..", path.c_str());
        return OVRA_ERROR;
    }
    return ValidateStream(file.get(), path);
}

int OVRA_Lst::ParseStream(std::FILE* file) {
    LstParse parse(*this, file);
    return parse.Run();
}

int OVRA_Lst::OVRA_ParseAllSections(const std::string& path) {
    LST_TRACE();
    const int valid = OVRA_ValidateLSTfile(path);
    if (valid != LST_OK) {
        return valid;
    }
    FilePtr file(std::fopen(path.c_str(), "r"));
    if (!file) {
        LST_ERR("Unable to open LST file %s ..", path.c_str());
        return LST_OK;
    }
    return ParseStream(file.get());
}

int OVRA_Lst::OVRA_ParseAllSections(std::FILE* file, const std::string& name) {
    LST_TRACE();
    if (file == nullptr) {
        LST_ERR("Unable to open LST file %s ..", name.c_str());
        return OVRA_ERROR;
    }
    // The caller may have left the file at any position. The second rewind below is needed because
    // validation has moved it again; rewind also clears the end-of-file and error marks.
    std::rewind(file);
    const int valid = ValidateStream(file, name);
    if (valid != LST_OK) {
        return valid;
    }
    std::rewind(file);
    return ParseStream(file);
}

namespace {

// The section type a Gen3 section line names, told by its counts of "_" and "."
// (kept in the manifest for the log); LST_SECTION_NONE when it names none.
int SectionTypeOf(std::string_view whole, std::string_view trimmed, int32_t& underscores,
                  int32_t& dots) {
    // Counts over the whole line, text behind the "]" included. The generation text alone brings
    // one "_" and one ".", so "[LUMOGen3.0_1.2.3]" has one "_" and three "." and is a Build_No
    // section.
    for (char c : whole) {
        if (c == '_') {
            ++underscores;
        } else if (c == '.') {
            ++dots;
        }
    }
    const bool says_all = Holds(whole, "ALL");
    // A second "_" decides for an image version whatever the number of dots, so this test comes
    // first.
    if (underscores == 2) {
        return LST_SECTION_IMAGE_VERSION;
    }
    if (underscores == 1 && dots == 3) {
        return LST_SECTION_BUILD_NO;
    }
    if (underscores == 1 && !says_all) {
        return LST_SECTION_MAJOR_NO;
    }
    if (underscores == 1 && dots == 2) {
        return LST_SECTION_MINOR_NO;
    }
    if (says_all) {
        LST_INFO("The line says %.*s", static_cast<int>(trimmed.size()), trimmed.data());
    }
    const size_t prefix = std::strlen(kAllSection);
    // The name must end right behind "ALL": in "[LUMOGen3.0_ALL]" the "]" is at index 15, the
    // length of the prefix, and fits. In "[LUMOGen3.0_ALLX]" it is at 16, and the line names no
    // section.
    const bool named_all = trimmed.compare(0, prefix, kAllSection) == 0;
    if (named_all && (trimmed.find(',') == prefix || trimmed.find(']') == prefix)) {
        return LST_SECTION_ALL;
    }
    return LST_SECTION_NONE;
}

// A section line that names no Gen3 section: consumed, and its entries are not read.
int RefuseSection(OVRA_Lst& lst, std::string_view trimmed) {
    LST_ERR("This Section %.*s does not belong to Gen3", static_cast<int>(trimmed.size()),
            trimmed.data());
    // The flag is what tells the caller a refused section from an accepted one, since both return
    // 1.
    lst.b_section_error = 1;
    return 1;
}

// Makes `type` the section being read. A repeated type replaces the section read
// before; its object and string buffers are reused rather than freed and allocated
// again.
void StartSection(OVRA_Lst& lst, int type, std::string_view trimmed) {
    // A reference to the slot itself, so a section created below is owned by the manifest at once.
    // The type must be one that SectionTypeOf accepted, because it indexes the slots and
    // kTypeNames unchecked.
    std::unique_ptr<OVRA_Section_tag>& section = lst.ObjSection[type];
    if (section) {
        section->Clear();
    } else {
        section = std::make_unique<OVRA_Section_tag>();
    }
    switch (type) {
        case LST_SECTION_IMAGE_VERSION:
            lst.b_img_version = 1;
            break;
        case LST_SECTION_BUILD_NO:
            lst.b_build_no = 1;
            break;
        case LST_SECTION_MAJOR_NO:
            lst.b_major_no = 1;
            break;
        case LST_SECTION_MINOR_NO:
            lst.b_minor_no = 1;
            break;
        default:
            lst.b_all = 1;
            break;
    }
    // From here on CurrentSection returns this section, and the entry tests write into it.
    lst.Section_version = type;
    LST_INFO("The Section is of type %s", kTypeNames[type]);
    section->OVRA_Set_Name(trimmed, type);
    if (type == LST_SECTION_IMAGE_VERSION) {
        section->OVRA_Find_Image_Type();
    }
}

}  // namespace

int OVRA_Lst::OVRA_IsSectionLine(char* line, int length) {
    LST_TRACE();
    if (line == nullptr) {
        LST_ERR("Parameter passed is NULL");
        return 0;
    }
    const std::string_view whole = LineText(line, length);
    const std::string_view trimmed = OVRA_LstTrimTrailing(whole);
    if (trimmed.empty()) {
        return 0;
    }
    // SectionTypeOf adds to these counters, so they start from zero for each line that is not
    // blank.
    underscore_count = 0;
    dot_count = 0;
    if (!Holds(trimmed, "[") || !Holds(trimmed, "]")) {
        return 0;
    }
    if (!Holds(trimmed, kGeneration)) {
        return RefuseSection(*this, trimmed);
    }
    // Clears the mark of an earlier refused section; otherwise Run would skip this one too.
    b_section_error = 0;
    LST_INFO("The line read is a Section");
    const int type = SectionTypeOf(whole, trimmed, underscore_count, dot_count);
    if (type == LST_SECTION_NONE) {
        return RefuseSection(*this, trimmed);
    }
    StartSection(*this, type, trimmed);
    return 1;
}

// Returns 1 for a line with the keyword even when its number is wrong or its value empty: such a
// line is used up without being stored, and the parse moves on to the next kind of entry.
int OVRA_Lst::IsCountedEntry(char* line, int length, std::string_view keyword,
                             int32_t OVRA_Section_tag::*counter,
                             int (OVRA_Section_tag::*setter)(std::string_view)) {
    OVRA_Section_tag* section = CurrentSection();
    if (section == nullptr) {
        return 0;
    }
    const std::string_view text = LineText(line, length);
    int32_t& count = section->*counter;
    // Catches up with packages that had no such entry, even when this line is of another kind. If
    // Open2 had no Item, item_index rises from 1 to 2 and the next one expected is Item3; after
    // Open3 a Key counter of 2 becomes 3 and Key3 is expected.
    if (count < section->open_count) {
        count = section->open_count;
    }
    if (!OVRA_LstHasKeyword(text, keyword)) {
        return 0;
    }
    // Item<n> is numbered from 1 behind the last one, Key<n> and IV<n> after their package.
    const bool is_item = counter == &OVRA_Section_tag::item_index;
    const int expected = is_item ? count + 1 : count;
    // The keyword itself was matched above; only its number is left to test.
    if (!OVRA_LstHasEntryNumber(text.substr(keyword.size()), expected)) {
        LST_INFO("The %.*s%d parameter not found", static_cast<int>(keyword.size()), keyword.data(),
                 expected);
        return 1;
    }
    LST_INFO("The line read is the %.*s parameter", static_cast<int>(keyword.size()),
             keyword.data());
    // The setter runs with the counter already raised. An empty value takes the step back, so the
    // same number is expected again.
    ++count;
    if ((section->*setter)(text) == 0) {
        LST_INFO("The %.*s parameter is empty", static_cast<int>(keyword.size()), keyword.data());
        --count;
    } else {
        LST_INFO("The %.*s%d parameter is set", static_cast<int>(keyword.size()), keyword.data(),
                 expected);
    }
    return 1;
}

int OVRA_Lst::OVRA_IsItem(char* line, int length) {
    LST_TRACE();
    return IsCountedEntry(line, length, "Item", &OVRA_Section_tag::item_index,
                          &OVRA_Section_tag::OVRA_Set_Item);
}

int OVRA_Lst::OVRA_IsKey(char* line, int length) {
    LST_TRACE();
    return IsCountedEntry(line, length, "Key", &OVRA_Section_tag::key_index,
                          &OVRA_Section_tag::OVRA_Set_Key);
}

int OVRA_Lst::OVRA_IsIV(char* line, int length) {
    LST_TRACE();
    return IsCountedEntry(line, length, "IV", &OVRA_Section_tag::iv_index,
                          &OVRA_Section_tag::OVRA_Set_IV);
}

int OVRA_Lst::OVRA_IsOpen(char* line, int length) {
    LST_TRACE();
    OVRA_Section_tag* section = CurrentSection();
    const std::string_view text = LineText(line, length);
    if (section == nullptr || text.empty() || !OVRA_LstHasKeyword(text, "Open")) {
        return 0;
    }
    const int expected = section->open_count + 1;
    // The limit is tested before open_count grows. An Open beyond it, or one out of sequence such
    // as Open3 after Open1, is used up without being stored.
    if (expected > kLstMaxPackages ||
        !OVRA_LstHasEntryNumber(text.substr(std::strlen("Open")), expected)) {
        LST_INFO("The Open%d parameter not found", expected);
        return 1;
    }
    LST_INFO("The line read is the Open parameter");
    ++section->open_count;
    if (section->OVRA_Set_Open(text, open_rule) == 0) {
        LST_INFO("The open parameter is empty");
        // An empty Open1 keeps its place with b_Open1 at 0, which ParseManifestfile answers with
        // LST_ERR_NO_OPEN1_PARAM if the section is selected. A later empty Open gives its number
        // back.
        if (section->open_count == 1) {
            section->b_Open1 = 0;
        } else {
            --section->open_count;
        }
    } else {
        if (expected == 1) {
            section->b_Open1 = 1;
            LST_INFO("The Section contains the Open1 parameter");
        }
        LST_INFO("The Open%d parameter is set", expected);
    }
    // Raises the section's finding to the whole manifest, so Run refuses the file even if this
    // section would not have been selected.
    if (section->b_malicious_open != 0) {
        b_malicious = 1;
    }
    return 1;
}

int OVRA_Lst::OVRA_IsOptions(char* line, int length) {
    LST_TRACE();
    OVRA_Section_tag* section = CurrentSection();
    const std::string_view text = LineText(line, length);
    if (section == nullptr || !OVRA_LstHasKeyword(text, "Options")) {
        return 0;
    }
    LST_INFO("The line read is the Options parameter");
    // Options carries no number, and the result is 1 whatever the values in the line are.
    section->OVRA_Set_Options(text);
    return 1;
}
