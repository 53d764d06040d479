// The parsed LST manifest: the whole manifest (OVRA_Lst) and one of its sections
// (OVRA_Section_tag). The reader in lst_reader.cpp fills them; the installation
// engine reads the selected section.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

class OVRA_LstStream;

// A section's type is its slot in OVRA_Lst::ObjSection and the value of Section_version.
enum OVRA_SectionType : int {
    LST_SECTION_IMAGE_VERSION = 0,
    LST_SECTION_BUILD_NO = 1,
    LST_SECTION_MAJOR_NO = 2,  // kept, never installed
    LST_SECTION_MINOR_NO = 3,  // kept, never installed
    LST_SECTION_ALL = 4,
    LST_SECTION_NONE = 5,
};

enum OVRA_ImageType : int {
    LST_IMAGE_DEVTEST = 0,
    LST_IMAGE_PRODTEST = 1,
    LST_IMAGE_PRODUCT = 2,
    LST_IMAGE_NONE = 3,
};

class OVRA_Installer;

constexpr int kLstSectionSlots = 10;
constexpr int kLstMaxPackages = 10;
// Key<n> and IV<n> live at index n (n = 1 .. 10), so these tables have one slot more.
constexpr int kLstKeySlots = kLstMaxPackages + 1;
// One line read from the file, NUL included.
constexpr int kLstLineBufferSize = 1024;

class OVRA_Section_tag {
  public:
    OVRA_Section_tag();
    ~OVRA_Section_tag();

    // Back to the state after construction; the strings keep their buffers, so a section
    // reused for a repeated section type allocates nothing for values that fit.
    void Clear();

    // Sets Image_type from the section name; the first of DEVTEST, PRODTEST, PRODUCT wins.
    void OVRA_Find_Image_Type();

    // Stores the section line as the name and reads its ESN, VIN and DE0 parameters; always 1.
    int OVRA_Set_Name(std::string_view line, int type);
    // Value of one parameter ("NAME=value" up to the next "," or "]"); with `config`
    // the name is kept in Config_name.
    std::string OVRA_Extract_Value(std::string_view parameter, bool config);
    // The same into `value`, which keeps its buffer.
    void OVRA_Extract_Value(std::string_view parameter, bool config, std::string& value);
    // Store the value of an entry line at the slot the counters point to: 1 stored, 0 empty.
    int OVRA_Set_Item(std::string_view line);
    int OVRA_Set_Key(std::string_view line);
    int OVRA_Set_IV(std::string_view line);
    // 1 when the Open value was taken (an unsafe one is taken and marked), 0 when not.
    int OVRA_Set_Open(std::string_view line);
    // Stores the Options value and raises the flags it names; always 1.
    int OVRA_Set_Options(std::string_view line);

    // Appends one package (Item and Open) behind the last one, as the Include option does.
    // 1 appended, 0 refused because the section already holds kLstMaxPackages packages.
    int OVRA_Append_Package(const std::string& item, const std::string& open);

    // Clear() gives every member below its initial value; a new member is added there too.
    std::string Section_name;
    std::string ESN;
    std::string VIN;
    std::string Config_name;
    std::string Config_value;
    std::array<std::string, kLstMaxPackages> Item;  // Item<n> at n-1
    std::array<std::string, kLstMaxPackages> Open;  // Open<n> at n-1
    std::array<std::string, kLstKeySlots> Key;      // Key<n> at n; index 0 stays empty
    std::array<std::string, kLstKeySlots> IV;       // IV<n> at n; index 0 stays empty
    std::string Options;
    int32_t item_index;
    int32_t open_count;
    int32_t key_index;
    int32_t iv_index;
    uint8_t b_AutoInstall;
    uint8_t b_RenameLst;
    uint8_t b_SilentInstall;
    uint8_t b_Include;
    uint8_t b_Delay;
    uint8_t b_Transaction;
    uint8_t b_Open1;
    uint8_t b_malicious_open;
    std::array<uint8_t, kLstMaxPackages> b_open_is_image;
    int32_t Image_type;

  private:
    // Stores an entry value at `table[index]`; shared by Item, Key and IV.
    template <size_t N>
    int StoreEntry(std::array<std::string, N>& table, int index, std::string_view line,
                   const char* kind);
};

class OVRA_Lst {
  public:
    OVRA_Lst();
    ~OVRA_Lst();
    OVRA_Lst(const OVRA_Lst&) = delete;
    OVRA_Lst& operator=(const OVRA_Lst&) = delete;

    // Back to the state after construction; the sections held are deleted.
    void Reset_Lst_Sections();

    uint8_t get_b_img_version() const { return b_img_version; }
    uint8_t get_b_build_no() const { return b_build_no; }
    uint8_t get_b_all() const { return b_all; }
    int get_Section_version_value() const { return Section_version; }
    // The section of that type, null when none was read or the type is out of range.
    OVRA_Section_tag* get_ObjSection(const int& type) const;

    void set_Section_version_value(const int& type);
    void set_all_flag(uint8_t value);
    void set_build_no_flag(uint8_t value);
    void set_img_version_flag(uint8_t value);
    // Puts a new, empty section into that slot (an old one is deleted).
    void set_ObjSection_value(const int& type);

    // Reader (lst_reader.cpp); expects a freshly reset object. Results are OVRA_InstallerResult
    // codes: LST_OK, LST_ERR_NO_SECTION (not an LST), LST_ERR_MALICIOUS_CHAR (a hostile
    // Open value or a line longer than the buffer), OVRA_ERROR (cannot open).
    int OVRA_ParseAllSections(const std::string& path);
    // The same over a stream the caller opened, keeps and does not share with another
    // thread during the call; it is rewound for each pass. `name` is only logged.
    int OVRA_ParseAllSections(std::FILE* file, const std::string& name);
    // LST_OK when a "LUMOGen3.0_" line comes before any Item or Open entry.
    int OVRA_ValidateLSTfile(const std::string& path);
    // Skips comment lines and the "%", TAB, CR and LF characters that begin a line.
    void OVRA_SkipComments(std::FILE* file);
    // The same within one pass of the reader.
    void OVRA_SkipComments(OVRA_LstStream& stream);
    // The line tests return 1 when they consumed the line, 0 when it is not of their kind.
    // `line` is a NUL-terminated text inside a buffer of `length` bytes.
    int OVRA_IsSectionLine(char* line, int length);
    int OVRA_IsItem(char* line, int length);
    int OVRA_IsOpen(char* line, int length);
    int OVRA_IsKey(char* line, int length);
    int OVRA_IsIV(char* line, int length);
    int OVRA_IsOptions(char* line, int length);

    // Include and Transaction options of the sections behind the selected one, and the
    // transaction writer (lst_transaction.cpp). `path` is the manifest being installed.
    // 0 when entries were appended and nothing else was due; -2 otherwise.
    int OVRA_SetIncludeOption(OVRA_Installer* installer, const std::string& path);
    // Appends the packages of section `type` to the selected section: 0, or -2 (nothing
    // appended) when they would not all fit.
    int ovra_set_and_print_values(OVRA_Installer* installer, const int& type);
    // Marks the update as a transaction and writes the transaction manifest: 0 or -2;
    // on -2 the transaction flag and the session records are as they were.
    int OVRA_SetTransactionOption(OVRA_Installer* installer, int type, const std::string& path);
    // Writes section `type` (1 Build_No, then ALL when there is one; or 4 ALL) to
    // path + ".trans" and records the transaction in the session records: 0 or -2.
    int OVRA_CreateLSTFile(OVRA_Installer* installer, int type, const std::string& path);
    // Moves a processed manifest to path + ".old" (or ".old" and a number): 1 moved, 0 not.
    int OVRA_Rename_Lst(const char* path);

    int32_t underscore_count;
    int32_t dot_count;
    uint8_t b_section_error;
    uint8_t b_malicious;
    uint8_t b_img_version;
    uint8_t b_build_no;
    uint8_t b_major_no;
    uint8_t b_minor_no;
    uint8_t b_all;
    int32_t Section_version;
    std::array<std::unique_ptr<OVRA_Section_tag>, kLstSectionSlots> ObjSection;

  private:
    // The section whose entries are being read; null outside a section.
    OVRA_Section_tag* CurrentSection() const;
    int ValidateStream(std::FILE* file, const std::string& name);
    int ParseStream(std::FILE* file);
    // Shared pattern of the Item, Key and IV tests.
    int IsCountedEntry(char* line, int length, std::string_view keyword,
                       int32_t OVRA_Section_tag::*counter,
                       int (OVRA_Section_tag::*setter)(std::string_view));
};
