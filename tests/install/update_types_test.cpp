// The table of update types: its lookups by type, mode and medium, and the
// directive names the steps look for.
#include "install/update_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/ovra_globals.h"
#include "tests/common/test_files.h"

namespace {

using Names = std::vector<std::string>;

// Holds a chosen VIN in the global vindata for one scope. The constructor saves the old bytes and
// the destructor copies them back, so no later test sees this VIN, even when an assertion leaves
// the test early.
class Vin {
  public:
    explicit Vin(const char* vin) {
        std::memcpy(saved_, vindata, sizeof(saved_));
        // The zeroing and the limit of one byte less than the field leave a terminator however
        // long vin is.
        std::memset(vindata, 0, sizeof(vindata));
        std::strncpy(vindata, vin, sizeof(vindata) - 1);
    }
    ~Vin() { std::memcpy(vindata, saved_, sizeof(saved_)); }

  private:
    char saved_[sizeof(vindata)];
};

// Each type, each mode and each medium's kind of update names one row only: a
// lookup can never depend on the order of the rows.
TEST(UpdateTypes, EveryKeyNamesOneRow) {
    std::set<uint32_t> types;
    std::set<uint32_t> modes;
    std::set<std::pair<uint32_t, uint32_t>> media;
    for (const OVRA_UpdateTypeRow& row : OVRA_UpdateTypeRows()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(types.insert(row.type).second);
        EXPECT_TRUE(modes.insert(row.mode).second);
        // Rows without an installer are left out here: their medium and kind may repeat those of
        // another row, and they need no directive.
        if (row.installer != OVRA_INSTALLER_NONE) {
            EXPECT_TRUE(media.insert({row.medium, row.kind}).second);
            EXPECT_NE(row.directives[0], nullptr);
        }
        // The addresses are compared, so a lookup has to hand back the table's own row and not an
        // equal copy of it.
        EXPECT_EQ(&OVRA_UpdateTypeRowOf(row.type), &row);
        EXPECT_EQ(&OVRA_UpdateTypeRowOfMode(row.mode), &row);
    }
    EXPECT_EQ(OVRA_UpdateTypeRows().back().type, OVRA_UPDATE_NONE);
}

TEST(UpdateTypes, ValuesWithoutARowAnswerTheNoneRow) {
    for (uint32_t type : {2u, 6u, 10u, 12u, 0xFFFFFFFFu}) {
        EXPECT_EQ(OVRA_UpdateTypeRowOf(type).type, OVRA_UPDATE_NONE) << type;
        EXPECT_EQ(OVRA_UpdateTypeRowOf(type).installer, OVRA_INSTALLER_NONE) << type;
    }
    EXPECT_EQ(OVRA_UpdateTypeRowOfMode(6).type, OVRA_UPDATE_NONE);
    EXPECT_EQ(OVRA_UpdateTypeRowOfMode(OVRA_MODE_NONE).installer, OVRA_INSTALLER_NONE);
}

TEST(UpdateTypes, TheMediumAndKindGiveTheType) {
    constexpr uint32_t kUpdate = OVRA_MEDIUM_KIND_UPDATE;
    constexpr uint32_t kProvisioning = OVRA_MEDIUM_KIND_PROVISIONING;
    // The last three entries, no medium with either kind and the number 7, give 11, which is also
    // what MEDIUM_TETHRA with provisioning gives.
    const std::map<std::pair<uint32_t, uint32_t>, uint32_t> typeOf = {
        {{MEDIUM_USB, kUpdate}, 0},
        {{MEDIUM_USB, kProvisioning}, 1},
        {{MEDIUM_TETHRA, kUpdate}, 3},
        {{MEDIUM_TETHRA, kProvisioning}, 11},
        {{MEDIUM_WIFI, kProvisioning}, 4},
        {{MEDIUM_WIFI, kUpdate}, 5},
        {{MEDIUM_NONE, kUpdate}, 11},
        {{MEDIUM_NONE, 0}, 11},
        {{7, kUpdate}, 11},
    };
    for (const auto& [medium, type] : typeOf) {
        EXPECT_EQ(OVRA_UpdateTypeOf(medium.first, medium.second), type)
            << medium.first << " " << medium.second;
    }
}

TEST(UpdateTypes, TheVinDirectiveFollowsTheVinKnown) {
    const OVRA_UpdateTypeRow& provisioning = OVRA_UpdateTypeRowOf(OVRA_UPDATE_USB_PROVISIONING);
    {
        Vin vin("WVWZZZ1JZXW000001");
        EXPECT_EQ(OVRA_DirectiveNames(provisioning), Names{"WVWZZZ1JZXW000001.lst"});
        EXPECT_EQ(OVRA_DirectivePathIn(provisioning, "/fs/usb0/"),
                  "/fs/usb0/WVWZZZ1JZXW000001.lst");
    }
    // Without a VIN there is no file name to build: the list is empty and the path is the folder
    // alone, so a non-empty path does not prove that there is a directive.
    Vin none("");
    EXPECT_TRUE(OVRA_DirectiveNames(provisioning).empty());
    EXPECT_EQ(OVRA_DirectivePathIn(provisioning, "/fs/usb0/"), "/fs/usb0/");
    EXPECT_EQ(OVRA_DirectiveNames(OVRA_UpdateTypeRowOf(OVRA_UPDATE_USB)),
              (Names{"install.lst", "autoinstall.lst"}));
}

TEST(UpdateTypes, TheFirstDirectivePresentIsFound) {
    qel_test::TempDir dir;
    const std::string folder = dir.Path() + "/";
    const OVRA_UpdateTypeRow& usb = OVRA_UpdateTypeRowOf(OVRA_UPDATE_USB);
    EXPECT_EQ(OVRA_FindDirectiveIn(usb, folder), "");
    // The files are written in reverse order of precedence. autoinstall.lst is found while it is
    // alone, and install.lst takes over once it exists, because it comes first in the row's names.
    dir.Write("autoinstall.lst", "[LUMOGen3.0_ALL]\n");
    EXPECT_EQ(OVRA_FindDirectiveIn(usb, folder), folder + "autoinstall.lst");
    dir.Write("install.lst", "[LUMOGen3.0_ALL]\n");
    EXPECT_EQ(OVRA_FindDirectiveIn(usb, folder), folder + "install.lst");
    EXPECT_EQ(OVRA_FindDirectiveIn(OVRA_UpdateTypeRowOf(OVRA_UPDATE_NONE), folder), "");
}

}  // namespace
