#include "install/manifest/lst_model.h"

#include <initializer_list>

#include "install/manifest/lst_log.h"

OVRA_Section_tag::OVRA_Section_tag() {
    KXLOG(LST_ZONE_ENTRY_EXIT, "+");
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
    ObjSection[type] = std::make_unique<OVRA_Section_tag>();
    LST_INFO("ObjSection value is set to %p", static_cast<void*>(ObjSection[type].get()));
}

OVRA_Section_tag* OVRA_Lst::CurrentSection() const {
    return get_ObjSection(Section_version);
}
