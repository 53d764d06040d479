// The parsed LST manifest (OVRA_Lst): its sections by type and what the reader
// found. The installation engine reads the selected section. The class is
// defined by stage: the model here (lst_model.cpp), the reader
// (lst_reader.cpp), the Include option (lst_include.cpp) and the transaction
// writer (lst_transaction.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "install/manifest/lst_section.h"

class OVRA_Installer;
class OVRA_LstStream;

// One slot per section type (OVRA_SectionType).
constexpr int kLstSectionSlots = 10;
// One line read from the file, NUL included.
constexpr int kLstLineBufferSize = 1024;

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

    // The reader (lst_reader.cpp); expects a freshly reset object. Results are OVRA_InstallerResult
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

    // The Include option (lst_include.cpp): the Include and Transaction options of the
    // sections behind the selected one. `path` is the manifest being installed. 0 when
    // entries were appended and nothing else was due; -2 otherwise.
    int OVRA_SetIncludeOption(OVRA_Installer* installer, const std::string& path);
    // Appends the packages of section `type` to the selected section: 0, or -2 (nothing
    // appended) when they would not all fit.
    int ovra_set_and_print_values(OVRA_Installer* installer, const int& type);

    // The transaction writer (lst_transaction.cpp).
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
    // What the Open values of the next parse must be; set by the caller before it,
    // kept by Reset_Lst_Sections.
    OVRA_LstOpenRule open_rule = OVRA_LstOpenRule::kPath;

  private:
    // The section whose entries are being read; null outside a section.
    OVRA_Section_tag* CurrentSection() const;
    // The reader's passes.
    int ValidateStream(std::FILE* file, const std::string& name);
    int ParseStream(std::FILE* file);
    // Shared pattern of the Item, Key and IV tests.
    int IsCountedEntry(char* line, int length, std::string_view keyword,
                       int32_t OVRA_Section_tag::*counter,
                       int (OVRA_Section_tag::*setter)(std::string_view));
};
