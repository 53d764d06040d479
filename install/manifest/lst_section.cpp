/*
 * Fills one manifest section from raw lines and keeps the result in public members that other code
 * reads directly. The section line goes through OVRA_Set_Name, and OVRA_Find_Image_Type then works
 * on the stored name, so it has to run second. Entry lines are cut down to their value and stored
 * in a slot derived from item_index, open_count, key_index or iv_index. The entry setters only
 * read these counters, so the caller must advance the matching one first; OVRA_Append_Package
 * moves open_count itself. Flags raised along the way stay up until Clear().
 */
#include "install/manifest/lst_section.h"

#include <initializer_list>

#include "install/manifest/lst_log.h"
#include "install/manifest/lst_open_check.h"
#include "install/manifest/lst_text.h"

OVRA_Section_tag::OVRA_Section_tag() {
    KXLOG(LST_ZONE_ENTRY_EXIT, "+");
    // The counters, flags and Image_type have no initialisers, so this call is what gives them
    // defined values.
    Clear();
    KXLOG(LST_ZONE_ENTRY_EXIT, "-");
}

OVRA_Section_tag::~OVRA_Section_tag() = default;

void OVRA_Section_tag::Clear() {
    for (std::string* text : {&Section_name, &ESN, &VIN, &Config_name, &Config_value, &Options}) {
        text->clear();
    }
    for (std::string& text : Item) {
        text.clear();
    }
    for (std::string& text : Open) {
        text.clear();
    }
    for (std::string& text : Key) {
        text.clear();
    }
    for (std::string& text : IV) {
        text.clear();
    }
    item_index = 0;
    open_count = 0;
    key_index = 0;
    iv_index = 0;
    b_AutoInstall = 0;
    b_RenameLst = 0;
    b_SilentInstall = 0;
    b_Include = 0;
    b_Delay = 0;
    b_Transaction = 0;
    b_Open1 = 0;
    b_malicious_open = 0;
    b_open_is_image.fill(0);
    Image_type = LST_IMAGE_NONE;
}

// Searches the whole stored section line, parameters included. Without a match Image_type keeps
// its value, which is LST_IMAGE_NONE after Clear().
void OVRA_Section_tag::OVRA_Find_Image_Type() {
    LST_TRACE();
    if (Section_name.find("DEVTEST") != std::string::npos) {
        Image_type = LST_IMAGE_DEVTEST;
        LST_INFO("Image Type is DEVTEST");
    } else if (Section_name.find("PRODTEST") != std::string::npos) {
        Image_type = LST_IMAGE_PRODTEST;
        LST_INFO("Image Type is PRODTEST");
    } else if (Section_name.find("PRODUCT") != std::string::npos) {
        Image_type = LST_IMAGE_PRODUCT;
        LST_INFO("Image Type is PRODUCT");
    }
}

int OVRA_Section_tag::OVRA_Append_Package(const std::string& item, const std::string& open) {
    LST_TRACE();
    // open_count is both the number of packages and the next free index: at 9 the package goes to
    // slot 9 and the count becomes 10, at 10 it is refused.
    if (open_count < 0 || open_count >= kLstMaxPackages) {
        LST_ERR("Section %s already holds %d packages; %s is not appended", Section_name.c_str(),
                open_count, open.c_str());
        return 0;
    }
    Item[open_count] = item;
    Open[open_count] = open;
    ++open_count;
    return 1;
}

// The value setters: name and parameters, numbered entries, options.

int OVRA_Section_tag::OVRA_Set_Name(std::string_view line, int type) {
    LST_TRACE();
    (void)type;
    // The full line is kept, brackets and parameters included, because the transaction writer
    // prints Section_name back unchanged as the section line.
    Section_name.assign(OVRA_LstTrimTrailing(line));
    LST_INFO("The name of the Section is %s", Section_name.c_str());
    const size_t comma = Section_name.find(',');
    if (comma == std::string::npos) {
        LST_INFO("Optional Params are not found in %s", Section_name.c_str());
        return 1;
    }
    // This view points into Section_name, which must stay unmodified until the last parameter has
    // been read.
    const std::string_view params = std::string_view(Section_name).substr(comma + 1);
    LST_INFO("Optional Params are found %.*s", static_cast<int>(params.size()), params.data());
    // The text from the match onwards is passed on and the extraction stops at the first
    // delimiter. With "ESN=12,VIN=7]" ESN becomes "12" and VIN "7". A parameter that is absent
    // leaves its member as it was.
    size_t at = params.find("ESN");
    if (at != std::string_view::npos) {
        OVRA_Extract_Value(params.substr(at), false, ESN);
        LST_INFO("ESN %s", ESN.c_str());
    }
    at = params.find("VIN");
    if (at != std::string_view::npos) {
        OVRA_Extract_Value(params.substr(at), false, VIN);
        LST_INFO("VIN value is %s", VIN.c_str());
    }
    at = params.find("DE0");
    if (at != std::string_view::npos) {
        // Passing true also records the full name: "DE01=5]" gives Config_name "DE01" and
        // Config_value "5".
        OVRA_Extract_Value(params.substr(at), true, Config_value);
        LST_INFO("Config Value is %s", Config_value.c_str());
    }
    return 1;
}

std::string OVRA_Section_tag::OVRA_Extract_Value(std::string_view parameter, bool config) {
    std::string value;
    OVRA_Extract_Value(parameter, config, value);
    return value;
}

void OVRA_Section_tag::OVRA_Extract_Value(std::string_view parameter, bool config,
                                          std::string& value) {
    LST_TRACE();
    // Clearing first means every early return below yields an empty value. It also means
    // `parameter` must not be a view into `value`.
    value.clear();
    // The library's find_first_of searches the set once per character of the text.
    size_t end = 0;
    while (end < parameter.size() && parameter[end] != ',' && parameter[end] != ']') {
        ++end;
    }
    // A closing "," or "]" is required: "ESN=12" with neither gives an empty value, and
    // Config_name is not touched.
    if (end == parameter.size()) {
        return;
    }
    const std::string_view token = parameter.substr(0, end);
    const size_t eq = token.find('=');
    if (eq == std::string_view::npos) {
        return;
    }
    if (config) {
        Config_name.assign(token.substr(0, eq));
        LST_INFO("Config Name is %s", Config_name.c_str());
    }
    // Quotes are dropped; the text between them is copied in runs.
    std::string_view rest = token.substr(eq + 1);
    // For "A B" in quotes, the first pass appends nothing, the second appends A B, and the
    // remainder after the last quote is added below. A comma inside quotes has already ended the
    // token.
    for (size_t quote = rest.find('"'); quote != std::string_view::npos; quote = rest.find('"')) {
        value.append(rest.data(), quote);
        rest.remove_prefix(quote + 1);
    }
    value.append(rest.data(), rest.size());
    // Trimming only shortens the end, so the trimmed length can be applied in place. Blanks just
    // before a closing quote go too.
    value.resize(OVRA_LstTrimTrailing(value).size());
    LST_INFO("Param value is %s", value.c_str());
}

template <size_t N>
int OVRA_Section_tag::StoreEntry(std::array<std::string, N>& table, int index,
                                 std::string_view line, const char* kind) {
    // Assigned into the slot's own buffer: a section reused for a repeated type keeps it.
    const std::string_view value = OVRA_LstEntryValueView(line);
    // Tested before anything is written, so an empty entry leaves the slot's earlier text in
    // place.
    if (value.empty()) {
        LST_INFO("%s Parameter is empty", kind);
        return 0;
    }
    // N is 10 for Item and 11 for Key and IV. A counter still at 0 arrives here as index -1 and is
    // refused.
    if (index < 0 || index >= static_cast<int>(N)) {
        LST_ERR("%s entry %d has no place in the section", kind, index);
        return 0;
    }
    OVRA_LstAssign(table[index], value);
    LST_INFO("Description of %s Parameter is %s", kind, table[index].c_str());
    return 1;
}

int OVRA_Section_tag::OVRA_Set_Item(std::string_view line) {
    LST_TRACE();
    // With item_index at 1, Item1 goes to slot 0.
    return StoreEntry(Item, item_index - 1, line, "Item");
}

int OVRA_Section_tag::OVRA_Set_Key(std::string_view line) {
    LST_TRACE();
    // Key<n> lives at index n, so key_index must be n + 1 here: Key3 needs key_index 4. The
    // transaction writer relies on this when it pairs Key[i] with package i.
    return StoreEntry(Key, key_index - 1, line, "Key");
}

int OVRA_Section_tag::OVRA_Set_IV(std::string_view line) {
    LST_TRACE();
    // Same offset as for Key: iv_index 4 fills IV[3].
    return StoreEntry(IV, iv_index - 1, line, "IV");
}

int OVRA_Section_tag::OVRA_Set_Open(std::string_view line, OVRA_LstOpenRule rule) {
    LST_TRACE();
    const int index = open_count - 1;
    if (index < 0 || index >= kLstMaxPackages) {
        LST_ERR("Open entry %d has no place in the section", open_count);
        return 0;
    }
    // Stored before it is checked, unlike in StoreEntry, so an empty or rejected value also
    // replaces the slot's text. Callers must consult b_malicious_open, since a rejected value
    // still returns 1.
    OVRA_LstAssign(Open[index], OVRA_LstEntryValueView(line));
    const std::string& value = Open[index];
    if (value.empty()) {
        LST_ERR("SWHOOK::Open Parameter is empty");
        return 0;
    }
    if (rule == OVRA_LstOpenRule::kUrl) {
        // A download URL reaches a server, and only its file name a path.
        if (!OVRA_LstIsDownloadUrl(value)) {
            LST_ERR("SWHOOK::The open parameter %s is not a download URL", value.c_str());
            b_malicious_open = 1;
            return 1;
        }
    } else if (char bad = 0; OVRA_LstFindIllegalOpenChar(value, &bad)) {
        LST_ERR("SWHOOK::The open parameter %s contains malicious character (%c)", value.c_str(),
                bad);
        b_malicious_open = 1;
        return 1;
    }
    // A package path must not reach outside the medium or the cache it is joined to.
    if (rule == OVRA_LstOpenRule::kPath && !OVRA_LstIsContainedPath(value)) {
        LST_ERR("SWHOOK::The open parameter %s leaves its directory", value.c_str());
        b_malicious_open = 1;
        return 1;
    }
    // The mark covers the whole section: once one Open value has set it, a later acceptable value
    // is still stored but returns 0 and gets no image flag.
    if (b_malicious_open != 0) {
        return 0;
    }
    LST_INFO("Description of Open Parameter is %s", value.c_str());
    if (value.find("image") != std::string::npos) {
        // Uses the same zero-based index as Open, so the flag for Open1 is b_open_is_image[0].
        b_open_is_image[index] = 1;
        LST_INFO("The open parameter contains the path of an image");
    }
    return 1;
}

int OVRA_Section_tag::OVRA_Set_Options(std::string_view line) {
    LST_TRACE();
    OVRA_LstAssign(Options, OVRA_LstEntryValueView(line));
    // Plain substring search, so separators do not matter: "SilentInstall ,Delay , ", as the
    // transaction writer produces it, raises b_SilentInstall and b_Delay. Flags are only raised
    // here; a second Options line replaces the text but keeps flags from the first.
    const auto has = [this](const char* word) { return Options.find(word) != std::string::npos; };
    if (has("AutoInstall")) {
        b_AutoInstall = 1;
        LST_INFO("AutoInstall option is found");
    }
    if (has("RenameLst")) {
        b_RenameLst = 1;
        LST_INFO("RenameLst option is found");
    }
    if (has("Silent")) {  // also matches SilentInstall
        b_SilentInstall = 1;
        LST_INFO("SilentInstall option is found");
    }
    if (has("Include")) {
        b_Include = 1;
        LST_INFO("Include option is found");
    }
    if (has("Delay")) {
        b_Delay = 1;
        LST_INFO("Delay option is found");
    }
    if (has("Transaction")) {
        b_Transaction = 1;
        LST_INFO("Transaction option is found");
    }
    return 1;
}
