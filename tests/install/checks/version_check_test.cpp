// A package checked against this unit: installed versions, VIN, ESN, validity
// window and save location, in the order the check takes them.
#include "install/checks/version_check.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "install/installer_result.h"
#include "platform/kxlog.h"
#include "tests/common/test_files.h"
#include "tests/install/version_check_support.h"
#include "tests/platform/unitroot_support.h"

using install_test::Day;
using install_test::kUnitEsn;
using install_test::kVehicleVin;
using install_test::PackageRecord;
using install_test::UnitEsn;

namespace {

// Not zero, so a mark written to the first slot by mistake would show.
constexpr uint32_t kIndex = 3;

// Each test starts from a reset unit with a stored ESN. A fatal failure in SetUp keeps the test
// body from running.
class VersionCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        ASSERT_TRUE(install_test::ResetUnit());
        install_test::SetUnitEsn(UnitEsn::kStored);
    }
    // Puts a version record where the check looks for it: the version directory followed by the
    // package's version file name.
    static void Install(const OVRA_InfData& r) {
        qel_test::WriteFile(std::string(OVRA_VERSION_DIR) + r.version_file_name,
                            "Varnek Part Number = " + r.part_number + "\nType = " + r.type + "\n");
    }
};

// One package against one state of the unit. An empty vin or esn means that the package is not
// bound to one, and an empty start or end means that there is no window to check.
struct CheckCase {
    const char* name;
    std::string type;
    bool installed;  // its version record lies in "/fs/rwdata/.Version/"
    std::string vehicle_vin;
    std::string vin;
    UnitEsn unit_esn;
    std::string esn;
    std::string start;
    std::string end;
    std::string save;
    int result;
    uint32_t kind;  // when accepted
};

TEST_F(VersionCheck, AcceptsOrRefusesForThisUnit) {
    const std::string v = kVehicleVin;
    const std::string e = kUnitEsn;
    // Taken from the current date, so the windows stay around today whenever the test runs.
    const std::string today = Day(0);
    const std::string yesterday = Day(-1);
    const std::string tomorrow = Day(1);
    const UnitEsn kS = UnitEsn::kStored;
    // The locations give kind 0 for /fs/mp/, 1 for /fs/images/, 3 for /tmp/ and 4 for any other
    // text, compared exactly; only an empty one is refused. Both window days are included, and one
    // missing date switches the window off. An installed Utility goes on to the later checks,
    // while an installed PopUpUtility is refused. The ESN store matters only if the package names
    // an ESN. Rows with several faults fix the order: installed version, VIN, ESN, window, save
    // location.
    const CheckCase cases[] = {
        {"any unit, no window", "Application", false, v, "", kS, "", "", "", "/fs/mp/", 0, 0},
        {"image store", "Map", false, v, "", kS, "", "", "", "/fs/images/", 0, 1},
        {"temporary", "Utility", false, v, "", kS, "", "", "", "/tmp/", 0, 3},
        {"no final slash", "Application", false, v, "", kS, "", "", "", "/fs/mp", 0, 4},
        {"other case", "Application", false, v, "", kS, "", "", "", "/FS/MP/", 0, 4},
        {"bound to this unit", "Voice", false, v, v, kS, e, today, today, "/fs/images/", 0, 1},
        // Installed versions.
        {"installed", "Application", true, v, "", kS, "", "", "", "/fs/mp/", OVRA_ERROR, 0},
        {"installed pop-up utility", "PopUpUtility", true, v, "", kS, "", "", "", "/tmp/",
         OVRA_ERROR, 0},
        {"installed utility goes on", "Utility", true, v, "", kS, "", "", "", "/tmp/", 0, 3},
        {"installed utility, other VIN", "Utility", true, v, "X" + v.substr(1), kS, "", "", "",
         "/tmp/", VER_VIN_MISMATCH, 0},
        {"installed before VIN", "Application", true, v, "X", kS, "", "", "", "/fs/mp/", OVRA_ERROR,
         0},
        // VIN.
        {"VIN first three characters", "Application", false, v, v.substr(0, 3), kS, "", "", "",
         "/fs/mp/", VER_VIN_MISMATCH, 0},
        {"VIN longer", "Application", false, v, v + "9", kS, "", "", "", "/fs/mp/",
         VER_VIN_MISMATCH, 0},
        {"VIN lower case", "Application", false, "1hgcm82633a004352", v, kS, "", "", "", "/fs/mp/",
         VER_VIN_MISMATCH, 0},
        {"no VIN arrived yet", "Application", false, "", v, kS, "", "", "", "/fs/mp/",
         VER_VIN_MISMATCH, 0},
        // ESN.
        {"other ESN", "Application", false, v, "", kS, "AB123457", "", "", "/fs/mp/",
         VER_ESN_MISMATCH, 0},
        {"ESN prefix", "Application", false, v, "", kS, "AB1234", "", "", "/fs/mp/",
         VER_ESN_MISMATCH, 0},
        {"ESN, store blank", "Application", false, v, "", UnitEsn::kBlank, e, "", "", "/fs/mp/",
         VER_ESN_MISMATCH, 0},
        {"ESN, store unreadable", "Application", false, v, "", UnitEsn::kUnreadable, e, "", "",
         "/fs/mp/", VER_ESN_MISMATCH, 0},
        {"no ESN, store unreadable", "Application", false, v, "", UnitEsn::kUnreadable, "", "", "",
         "/fs/mp/", 0, 0},
        // Validity window around today.
        {"window of today", "Application", false, v, "", kS, "", today, today, "/fs/mp/", 0, 0},
        {"window ends today", "Application", false, v, "", kS, "", "2000-01-01", today, "/fs/mp/",
         0, 0},
        {"window starts today", "Application", false, v, "", kS, "", today, "2999-12-31", "/fs/mp/",
         0, 0},
        {"window ended yesterday", "Application", false, v, "", kS, "", "2000-01-01", yesterday,
         "/fs/mp/", VER_TIME_LIMIT_EXCEED, 0},
        {"window starts tomorrow", "Application", false, v, "", kS, "", tomorrow, "2999-12-31",
         "/fs/mp/", VER_TIME_LIMIT_EXCEED, 0},
        {"no start", "Application", false, v, "", kS, "", "", "2020-01-01", "/fs/mp/", 0, 0},
        {"no end", "Application", false, v, "", kS, "", tomorrow, "", "/fs/mp/", 0, 0},
        {"start no day", "Application", false, v, "", kS, "", "2024-02-30", "2999-12-31", "/fs/mp/",
         VER_TIME_LIMIT_EXCEED, 0},
        {"end not a date", "Application", false, v, "", kS, "", "2000-01-01", "31.12.2999",
         "/fs/mp/", VER_TIME_LIMIT_EXCEED, 0},
        // Save location; the first failure decides.
        {"no save location", "Application", false, v, v, kS, e, today, today, "", OVRA_ERROR, 0},
        {"VIN before ESN", "Application", false, v, "X", kS, "X", "", "", "/fs/mp/",
         VER_VIN_MISMATCH, 0},
        {"ESN before window", "Application", false, v, "", kS, "X", tomorrow, tomorrow, "/fs/mp/",
         VER_ESN_MISMATCH, 0},
        {"window before save location", "Application", false, v, "", kS, "", tomorrow, tomorrow, "",
         VER_TIME_LIMIT_EXCEED, 0},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset is needed for each row: all rows use the same part number, so a record left by
        // an installed row would make the next package look installed.
        ASSERT_TRUE(install_test::ResetUnit(c.vehicle_vin));
        install_test::SetUnitEsn(c.unit_esn);
        OVRA_InfData r = PackageRecord("QPN-100", c.type);
        r.vin = c.vin;
        r.esn = c.esn;
        r.start_date = c.start;
        r.end_date = c.end;
        r.save_location = c.save;
        // No location gives 99, so finding it afterwards shows that a refused package did not get
        // a kind.
        r.save_location_kind = 99;
        if (c.installed) {
            Install(r);
        }
        EXPECT_EQ(OVRA_CompareVersion_QPN(r, kIndex), c.result);
        EXPECT_EQ(r.save_location_kind, c.result == 0 ? c.kind : 99u);
        // OVRA_ERROR alone does not mean installed, since a missing save location gives the same
        // code. Only a refusal because of an installed version sets the mark.
        const bool flagged = c.installed && c.result == OVRA_ERROR && c.type != "Utility";
        // Goes through all slots, so a mark in the wrong place fails as well as a missing one.
        for (uint32_t i = 0; i < kOvraInfMaxFiles; ++i) {
            EXPECT_EQ(r.already_installed[i], flagged && i == kIndex ? 1 : 0) << i;
        }
    }
}

TEST_F(VersionCheck, SystemDateIsReadForTheWindow) {
    OVRA_InfData r = PackageRecord("QPN-101", "Application");
    r.start_date = Day(-1);
    r.end_date = Day(1);
    qel::LogCapture log;
    EXPECT_EQ(OVRA_check_if_date_in_range(r), 0);
    EXPECT_TRUE(log.Contains("Provided date is in range"));
    // With the end gone the start is no longer checked either: the package is accepted and the log
    // says why.
    r.end_date.clear();
    qel::LogCapture noWindow;
    EXPECT_EQ(OVRA_check_if_date_in_range(r), 0);
    EXPECT_TRUE(noWindow.Contains("One of the 'time' provided in Version.inf file is empty"));
}

TEST_F(VersionCheck, LogsEachStep) {
    OVRA_InfData r = PackageRecord("QPN-102", "Application");
    r.vin = kVehicleVin;
    r.esn = kUnitEsn;
    qel::LogCapture log;
    // The record names this unit's own VIN and ESN, so both comparisons really run and log their
    // two sides.
    ASSERT_EQ(OVRA_CompareVersion_QPN(r, 0), 0);
    EXPECT_TRUE(log.Contains(std::string("VIN [from LUMO] = ") + kVehicleVin +
                             ", VIN [from Version file] = " + kVehicleVin));
    EXPECT_TRUE(log.Contains("VIN is same"));
    EXPECT_TRUE(log.Contains(std::string("ESN [from LUMO] = ") + kUnitEsn +
                             ", ESN [from Version file] = " + kUnitEsn));
    EXPECT_TRUE(log.Contains("ESN is same"));
    EXPECT_TRUE(log.Contains("Provided date is in range with system date"));

    // The same record is refused once its version file is there, and the message gives the full
    // path that was found.
    Install(r);
    qel::LogCapture again;
    EXPECT_EQ(OVRA_CompareVersion_QPN(r, 0), OVRA_ERROR);
    EXPECT_TRUE(
        again.Contains("Version.inf file /fs/rwdata/.Version/QPN-102_Version.inf with "
                       "QPN QPN-102 already exists"));
}

// An installed map version ends a pending second map section.
TEST_F(VersionCheck, InstalledMapClearsTheSecondMapPart) {
    // The persistent data must exist before the flag is set and read through Obj_PersistData.
    ASSERT_TRUE(OVRA_CreatePersistData());
    OVRA_InfData map = PackageRecord("QPN-MAP", "Map");
    map.save_location = "/fs/images/";

    // Set to pending first. A map that is not installed must leave the flag at 1; only the
    // installed one sets it to 0, together with the mark in its slot.
    set_bstart_2ndPartofMap_flag(Obj_PersistData, 1);
    EXPECT_EQ(OVRA_CompareVersion_QPN(map, 0), 0);
    EXPECT_EQ(get_bstart_2ndPartofMap_flag(Obj_PersistData), 1);

    Install(map);
    EXPECT_EQ(OVRA_CompareVersion_QPN(map, 0), OVRA_ERROR);
    EXPECT_EQ(get_bstart_2ndPartofMap_flag(Obj_PersistData), 0);
    EXPECT_EQ(map.already_installed[0], 1);
}

// kOvraInfMaxFiles is one past the last slot. The installed package is still refused, but no mark
// may be written, neither in a slot nor over another field; the 99 makes a stray write to the kind
// visible.
TEST_F(VersionCheck, IndexBeyondTheSectionTouchesNoOtherField) {
    OVRA_InfData r = PackageRecord("QPN-103", "Application");
    Install(r);
    r.save_location_kind = 99;
    EXPECT_EQ(OVRA_CompareVersion_QPN(r, kOvraInfMaxFiles), OVRA_ERROR);
    EXPECT_EQ(r.save_location_kind, 99u);
    for (uint32_t i = 0; i < kOvraInfMaxFiles; ++i) {
        EXPECT_EQ(r.already_installed[i], 0);
    }
}

// A version-file name that leaves the record directory is no record name.
TEST_F(VersionCheck, RefusesVersionFileNamesOutsideTheDirectory) {
    // An empty name, a step upwards, a subfolder and a leading dot are each refused. The code is
    // the same as for an installed version, but the mark stays 0, so the two can be told apart.
    for (const char* name : {"", "../QPN_Version.inf", "sub/QPN_Version.inf", ".QPN_Version.inf"}) {
        SCOPED_TRACE(name);
        OVRA_InfData r = PackageRecord("QPN", "Application");
        r.version_file_name = name;
        EXPECT_EQ(OVRA_CompareVersion_QPN(r, 0), OVRA_ERROR);
        EXPECT_EQ(r.already_installed[0], 0);
    }
}

// The whole text must match, with the same letter case and no trailing blank. Both types count as
// utilities here, although the version check lets only Utility continue when it is already
// installed.
TEST(UtilityType, OnlyTheTwoUtilityTypes) {
    const struct {
        const char* type;
        int result;
    } cases[] = {
        {"Utility", 1},       {"PopUpUtility", 1}, {"utility", 0},     {"Utility ", 0},
        {"PopUpUtilityX", 0}, {"MyUtility", 0},    {"Application", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        OVRA_InfData r;
        r.type = c.type;
        qel::LogCapture log;
        EXPECT_EQ(Is_UtilityType(r), c.result) << c.type;
        // The message must appear exactly when the result is 1, so the log cannot contradict the
        // answer.
        EXPECT_EQ(log.Contains("Type is UTILITY"), c.result == 1) << c.type;
    }
}

}  // namespace
