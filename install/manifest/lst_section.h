// One section of the parsed LST manifest (OVRA_Section_tag): its name and
// parameters, its numbered Item, Open, Key and IV entries and its options.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "install/manifest/lst_open_check.h"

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

constexpr int kLstMaxPackages = 10;
// Key<n> and IV<n> live at index n (n = 1 .. 10), so these tables have one slot more.
constexpr int kLstKeySlots = kLstMaxPackages + 1;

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
    int OVRA_Set_Open(std::string_view line, OVRA_LstOpenRule rule = OVRA_LstOpenRule::kPath);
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
