/*
 * Checks the in-memory form of an install manifest: an OVRA_Lst with one slot per section type,
 * plus the flags that say which types were read. A slot is null until parsing or
 * set_ObjSection_value fills it, and get_ObjSection is the way the tests look inside. Parsing, the
 * setters and a direct append to a section all change this state, and Reset_Lst_Sections has to
 * bring it back to the empty one. Log texts are part of the expected behaviour, so a LogCapture is
 * created before the calls whose messages are checked.
 */
#include <gtest/gtest.h>

#include "install/manifest/lst_model.h"
#include "platform/kxlog.h"
#include "tests/install/manifest/lst_support.h"

namespace {

// Used for a new object and for a reset one, so both must look the same in every slot and flag
// listed here.
void ExpectEmpty(const OVRA_Lst& lst) {
    EXPECT_EQ(lst.get_Section_version_value(), LST_SECTION_NONE);
    for (int type = 0; type < kLstSectionSlots; ++type) {
        EXPECT_EQ(lst.get_ObjSection(type), nullptr) << "slot " << type;
    }
    EXPECT_EQ(lst.get_b_img_version(), 0);
    EXPECT_EQ(lst.get_b_build_no(), 0);
    EXPECT_EQ(lst.get_b_all(), 0);
    EXPECT_EQ(lst.b_major_no, 0);
    EXPECT_EQ(lst.b_minor_no, 0);
    EXPECT_EQ(lst.b_malicious, 0);
    EXPECT_EQ(lst.b_section_error, 0);
}

TEST(LstModel, ConstructionAndResetLeaveNoSection) {
    qel::LogCapture capture;
    OVRA_Lst lst;
    ExpectEmpty(lst);
    EXPECT_TRUE(capture.Contains("+"));

    // The refused [Foo] stands last on purpose: an accepted section line after it would set
    // b_section_error back to 0.
    ASSERT_EQ(lst_test::ParseText("[LUMOGen3.0_ALL]\nOpen1 = a.tar.gz\n"
                                  "[LUMOGen3.0_14.20.07]\nOpen1 = b.tar.gz\n"
                                  "[Foo]\n",  // refused, sets the section error
                                  lst),
              0);
    ASSERT_NE(lst.get_ObjSection(LST_SECTION_ALL), nullptr);
    ASSERT_NE(lst.get_ObjSection(LST_SECTION_BUILD_NO), nullptr);
    EXPECT_EQ(lst.b_section_error, 1);
    lst.Reset_Lst_Sections();
    ExpectEmpty(lst);
}

TEST(LstModel, ObjSectionOutOfRangeIsNull) {
    OVRA_Lst lst;
    lst.set_ObjSection_value(LST_SECTION_ALL);
    EXPECT_NE(lst.get_ObjSection(LST_SECTION_ALL), nullptr);
    EXPECT_EQ(lst.get_ObjSection(-1), nullptr);
    EXPECT_EQ(lst.get_ObjSection(kLstSectionSlots), nullptr);
    lst.set_ObjSection_value(kLstSectionSlots);  // refused, nothing written
    // Type 42 has no slot, so OVRA_IsOpen finds no section to store into and returns 0 although
    // the line itself is well formed.
    lst.set_Section_version_value(42);
    char line[] = "Open1 = a.tar.gz";
    EXPECT_EQ(lst.OVRA_IsOpen(line, sizeof(line)), 0) << "no section behind type 42";
}

TEST(LstModel, SettersStoreAndLog) {
    qel::LogCapture capture;
    OVRA_Lst lst;
    lst.set_Section_version_value(LST_SECTION_ALL);
    lst.set_all_flag(1);
    lst.set_build_no_flag(1);
    lst.set_img_version_flag(1);
    EXPECT_EQ(lst.get_Section_version_value(), LST_SECTION_ALL);
    EXPECT_EQ(lst.get_b_all(), 1);
    EXPECT_EQ(lst.get_b_build_no(), 1);
    EXPECT_EQ(lst.get_b_img_version(), 1);
    // The log shows the number behind LST_SECTION_ALL, so renumbering the section types breaks
    // this text.
    EXPECT_TRUE(capture.Contains("Section_version flag is set to  4"));
    EXPECT_TRUE(capture.Contains("b_all flag is set to  1"));
    EXPECT_TRUE(capture.Contains("b_build_no flag is set to  1"));
    EXPECT_TRUE(capture.Contains("b_img_version flag is set to 1"));
    lst.set_ObjSection_value(LST_SECTION_BUILD_NO);
    EXPECT_TRUE(capture.Contains("ObjSection value is set to "));
}

TEST(LstModel, SectionStartsEmpty) {
    OVRA_Section_tag s;
    EXPECT_TRUE(s.Section_name.empty());
    EXPECT_EQ(s.open_count, 0);
    EXPECT_EQ(s.item_index, 0);
    EXPECT_EQ(s.key_index, 0);
    EXPECT_EQ(s.iv_index, 0);
    EXPECT_EQ(s.Image_type, LST_IMAGE_NONE);
    EXPECT_EQ(s.b_Open1, 0);
    EXPECT_EQ(s.b_malicious_open, 0);
    for (uint8_t image : s.b_open_is_image) {
        EXPECT_EQ(image, 0);
    }
}

struct ImageTypeCase {
    const char* name;
    int expected;
    const char* log;
};

TEST(LstModel, ImageTypeFirstMatchWins) {
    // The row with DEVTEST_PRODUCT holds two known words and fixes the order of the search:
    // DEVTEST is found before PRODUCT. A name without a known word leaves LST_IMAGE_NONE.
    const ImageTypeCase cases[] = {
        {"[LUMOGen3.0_PRODTEST_1.2.3]", LST_IMAGE_PRODTEST, "Image Type is PRODTEST"},
        {"[LUMOGen3.0_DEVTEST_PRODUCT]", LST_IMAGE_DEVTEST, "Image Type is DEVTEST"},
        {"[LUMOGen3.0_PRODUCT_1]", LST_IMAGE_PRODUCT, "Image Type is PRODUCT"},
        {"[LUMOGen3.0_devtest_1]", LST_IMAGE_NONE, nullptr},  // case-sensitive
        {"[LUMOGen3.0_OTHER_1]", LST_IMAGE_NONE, nullptr},
    };
    for (const ImageTypeCase& c : cases) {
        qel::LogCapture capture;
        OVRA_Section_tag s;
        s.Section_name = c.name;
        s.OVRA_Find_Image_Type();
        EXPECT_EQ(s.Image_type, c.expected) << c.name;
        if (c.log != nullptr) {
            EXPECT_TRUE(capture.Contains(c.log)) << c.name;
        }
    }
}

TEST(LstModel, AppendStopsAtTenPackages) {
    qel::LogCapture capture;
    OVRA_Section_tag s;
    s.Section_name = "[LUMOGen3.0_ALL]";
    // p0 to p9 fill indexes 0 to 9. The eleventh call returns 0 and leaves both the count and the
    // table as they were.
    for (int i = 0; i < kLstMaxPackages; ++i) {
        EXPECT_EQ(s.OVRA_Append_Package("item", "p" + std::to_string(i) + ".tar.gz"), 1);
    }
    EXPECT_EQ(s.OVRA_Append_Package("item", "eleven.tar.gz"), 0);
    EXPECT_EQ(s.open_count, kLstMaxPackages);
    EXPECT_EQ(s.Open[9], "p9.tar.gz");
    EXPECT_TRUE(capture.Contains("already holds 10 packages; eleven.tar.gz is not appended"));
}

}  // namespace
