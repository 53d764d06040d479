/*
 * Keeps the state of one parsed manifest: its sections in a fixed array of owned slots, a flag per
 * section type and the number of the current section. The reader fills the slots, raises the flags
 * and moves Section_version; later steps reach a section through that number. Flags and slots are
 * set separately, so a raised flag alone does not prove that a section is there.
 */
#include "install/manifest/lst_model.h"

#include "install/manifest/lst_log.h"

OVRA_Lst::OVRA_Lst()
    : underscore_count(0),
      dot_count(0),
      b_section_error(0),
      b_malicious(0),
      b_img_version(0),
      b_build_no(0),
      b_major_no(0),
      b_minor_no(0),
      b_all(0),
      Section_version(LST_SECTION_NONE) {
    KXLOG(LST_ZONE_ENTRY_EXIT, "+");
    KXLOG(LST_ZONE_ENTRY_EXIT, "-");
}

OVRA_Lst::~OVRA_Lst() = default;

void OVRA_Lst::Reset_Lst_Sections() {
    LST_TRACE();
    underscore_count = 0;
    dot_count = 0;
    b_section_error = 0;
    b_malicious = 0;
    b_img_version = 0;
    b_build_no = 0;
    b_major_no = 0;
    b_minor_no = 0;
    b_all = 0;
    Section_version = LST_SECTION_NONE;
    // Pointers handed out by get_ObjSection dangle after this loop, so callers have to fetch them
    // again.
    for (std::unique_ptr<OVRA_Section_tag>& section : ObjSection) {
        section.reset();
    }
}

OVRA_Section_tag* OVRA_Lst::get_ObjSection(const int& type) const {
    if (type < 0 || type >= kLstSectionSlots) {
        return nullptr;
    }
    return ObjSection[type].get();
}

void OVRA_Lst::set_Section_version_value(const int& type) {
    Section_version = type;
    LST_INFO("Section_version flag is set to  %d", Section_version);
}

void OVRA_Lst::set_all_flag(uint8_t value) {
    b_all = value;
    LST_INFO("b_all flag is set to  %d", b_all);
}

void OVRA_Lst::set_build_no_flag(uint8_t value) {
    b_build_no = value;
    LST_INFO("b_build_no flag is set to  %d", b_build_no);
}

void OVRA_Lst::set_img_version_flag(uint8_t value) {
    b_img_version = value;
    LST_INFO("b_img_version flag is set to %d", b_img_version);
}

void OVRA_Lst::set_ObjSection_value(const int& type) {
    if (type < 0 || type >= kLstSectionSlots) {
        LST_ERR("Section type %d is out of range", type);
        return;
    }
    // Just the slot changes: Section_version and the type flags keep their values, and a pointer
    // to the replaced section dangles.
    ObjSection[type] = std::make_unique<OVRA_Section_tag>();
    LST_INFO("ObjSection value is set to %p", static_cast<void*>(ObjSection[type].get()));
}

OVRA_Section_tag* OVRA_Lst::CurrentSection() const {
    return get_ObjSection(Section_version);
}
