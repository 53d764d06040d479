// Version records that installed packages leave, written and read back inside the
// unit root: active at once for utilities, waiting for activation for the others.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_version_records.h"
#include "install/checks/signed_version.h"
#include "install/checks/version_check.h"
#include "install/checks/version_record_filing.h"
#include "install/installer_result.h"
#include "tests/common/test_files.h"
#include "tests/install/checks/test_pki.h"
#include "tests/install/version_check_support.h"
#include "tests/platform/unitroot_support.h"

using install_test::PackageRecord;
using qel_test::Exists;
using qel_test::ReadFile;
using qel_test::WriteFile;

namespace {

std::string RecordText(const std::string& qpn, const std::string& type,
                       const std::string& version = "V1_1.0.0") {
    return "Varnek Part Number = " + qpn + "\nVersion Number = " + version + "\nType = " + type +
           "\nSave Location = /tmp/\n";
}

std::string Installed(const std::string& name) {
    return std::string(OVRA_VERSION_DIR) + name;
}
std::string Pending(const std::string& name) {
    return std::string(OVRA_PENDING_DIR) + name;
}

class VersionRecordFiling : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        ASSERT_TRUE(install_test::ResetUnit());
    }
    // The record as the installation holds it once its version file verified.
    static OVRA_InfData Unwrapped(const std::string& qpn, const std::string& type,
                                  const std::string& version = "V1_1.0.0") {
        OVRA_InfData r = PackageRecord(qpn, type);
        r.verified_text = RecordText(qpn, type, version);
        return r;
    }
};

TEST_F(VersionRecordFiling, UtilitiesAreActiveAtOnceOthersWait) {
    const struct {
        const char* type;
        bool active;
    } cases[] = {
        {"Application", false}, {"Map", false},    {"Voice", false},       {"Gracenotes", false},
        {"Nav_Voice", false},   {"Utility", true}, {"PopUpUtility", true}, {"VehicleUtility", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const OVRA_InfData r = Unwrapped("QPN-" + std::to_string(++n), c.type);
        ASSERT_EQ(OVRA_SetVerInfo_QPN(r), 0);
        const std::string filed = (c.active ? Installed : Pending)(r.version_file_name);
        const std::string other = (c.active ? Pending : Installed)(r.version_file_name);
        EXPECT_EQ(ReadFile(filed), r.verified_text);
        EXPECT_FALSE(Exists(other));
        OVRA_InfData back;
        ASSERT_EQ(OVRA_Parse_INF(back, filed), 0);
        EXPECT_EQ(back.part_number, r.part_number);
        EXPECT_EQ(back.type, c.type);
    }
}

// The table of installed records names what an utility replaces: the records of
// its own type, whatever their part numbers.
TEST_F(VersionRecordFiling, UtilityReplacesTheRecordsOfItsType) {
    WriteFile(Installed("OLD-1_Version.inf"), RecordText("OLD-1", "Utility"));
    WriteFile(Installed("OLD-2_Version.inf"), RecordText("OLD-2", "Utility"));
    WriteFile(Installed("POP-1_Version.inf"), RecordText("POP-1", "PopUpUtility"));
    WriteFile(Installed("APP-1_Version.inf"), RecordText("APP-1", "Application"));
    WriteFile(Installed("NEW-1_Version.inf"), RecordText("NEW-1", "Utility", "V0_0.9"));
    ASSERT_EQ(OVRA_read_InfFiles(), 0);

    const OVRA_InfData r = Unwrapped("NEW-1", "Utility", "V2_2.0");
    ASSERT_EQ(OVRA_SetVerInfo_QPN(r), 0);
    EXPECT_FALSE(Exists(Installed("OLD-1_Version.inf")));
    EXPECT_FALSE(Exists(Installed("OLD-2_Version.inf")));
    EXPECT_TRUE(Exists(Installed("POP-1_Version.inf")));
    EXPECT_TRUE(Exists(Installed("APP-1_Version.inf")));
    OVRA_InfData back;
    ASSERT_EQ(OVRA_Parse_INF(back, Installed("NEW-1_Version.inf")), 0);
    EXPECT_EQ(back.version, "V2_2.0");
}

// Records waiting for activation don't replace anything yet; a second record of
// the same part number replaces the first one waiting.
TEST_F(VersionRecordFiling, WaitingRecordsReplaceNothingInstalled) {
    WriteFile(Installed("MAP-0_Version.inf"), RecordText("MAP-0", "Map"));
    ASSERT_EQ(OVRA_read_InfFiles(), 0);
    OVRA_InfData r = Unwrapped("MAP-1", "Map", "V1");
    ASSERT_EQ(OVRA_SetVerInfo_QPN(r), 0);
    r = Unwrapped("MAP-1", "Map", "V2");
    ASSERT_EQ(OVRA_SetVerInfo_QPN(r), 0);
    EXPECT_TRUE(Exists(Installed("MAP-0_Version.inf")));
    OVRA_InfData back;
    ASSERT_EQ(OVRA_Parse_INF(back, Pending("MAP-1_Version.inf")), 0);
    EXPECT_EQ(back.version, "V2");
}

// What lies under "/tmp/" under a record's name (an archive member of a utility
// extracted there, say) is never filed: only the verified text is.
TEST_F(VersionRecordFiling, OnlyTheVerifiedTextIsFiled) {
    const OVRA_InfData r = Unwrapped("QPN-APP-9", "Application");
    WriteFile("/tmp/" + r.version_file_name, RecordText("QPN-APP-9", "Application", "FORGED"));
    ASSERT_EQ(OVRA_SetVerInfo_QPN(r), 0);
    EXPECT_EQ(ReadFile(Pending(r.version_file_name)), r.verified_text);
    ::remove(("/tmp/" + r.version_file_name).c_str());
}

TEST_F(VersionRecordFiling, FailsWithoutAVerifiedVersionFile) {
    const OVRA_InfData r = PackageRecord("QPN-MISSING", "Application");
    EXPECT_EQ(OVRA_SetVerInfo_QPN(r), -2);
    EXPECT_FALSE(Exists(Pending(r.version_file_name)));
    const OVRA_InfData u = PackageRecord("QPN-MISSING-U", "Utility");
    EXPECT_EQ(OVRA_SetVerInfo_QPN(u), -2);
    EXPECT_FALSE(Exists(Installed(u.version_file_name)));
}

TEST_F(VersionRecordFiling, RefusesNamesOutsideTheDirectory) {
    WriteFile("/tmp/outside_Version.inf", RecordText("outside", "Application"));
    for (const char* name : {"", "../tmp/outside_Version.inf", "x/../../tmp/outside_Version.inf",
                             ".hidden_Version.inf"}) {
        SCOPED_TRACE(name);
        OVRA_InfData r = Unwrapped("outside", "Application");
        r.version_file_name = name;
        EXPECT_EQ(OVRA_SetVerInfo_QPN(r), -2);
    }
    EXPECT_FALSE(Exists(Pending("outside_Version.inf")));
    ::remove("/tmp/outside_Version.inf");
}

// The whole road of one package's version file: signed with the openssl command
// line, unwrapped against the unit's production bundle, parsed, checked against
// the unit, filed as waiting, activated and then seen as installed.
TEST_F(VersionRecordFiling, SignedVersionFileToInstalledRecord) {
    install_test::TestPki pki;
    pki.MakeCa("root", "20190101000000Z", "20400101000000Z");
    pki.MakeCert("signer", "root", "smime", "20200101000000Z", "20300101000000Z");
    const std::string inf =
        "Varnek Part Number = QPN-IMG-7\n"
        "Version Number = M7_7.1.0\n"
        "Type = Map\n"
        "VIN = " +
        std::string(install_test::kVehicleVin) +
        "\n"
        "ESN = " +
        install_test::kUnitEsn +
        "\n"
        "Start Date = " +
        install_test::Day(0) +
        "\n"
        "End Date = " +
        install_test::Day(0) +
        "\n"
        "Pre-Script = \n"
        "Post-Script = \n"
        "Save Location = /fs/images/\n"
        "File1 = map_new.img\n"
        "File1 Hash Value = " +
        std::string(64, 'a') +
        "\n"
        "File1 Size = 4096\n";
    WriteFile(pki.dir() + "/Version.inf", inf);
    const std::string bundle = OVRA_UnitCaBundles().production;
    WriteFile(bundle, ReadFile(pki.CertOf("root")));
    install_test::SetUnitEsn(install_test::UnitEsn::kStored);
    ::remove("/tmp/Version.inf");
    pki.Sign(pki.dir() + "/Version.inf", "signer", "/tmp/Version.der");

    std::string unwrapped;
    ASSERT_EQ(OVRA_Unsign_Decrypt("/tmp/Version.der", unwrapped), 0);
    ASSERT_EQ(unwrapped, "/tmp/Version.inf");
    OVRA_InfData r;
    ASSERT_EQ(OVRA_Parse_INF(r, unwrapped), 0);
    ASSERT_EQ(r.part_number, "QPN-IMG-7");
    r.version_file_name = r.part_number + OVRA_VERSION_INF_SUFFIX;
    r.verified_text = ReadFile(unwrapped);

    ASSERT_EQ(OVRA_CompareVersion_QPN(r, 2), 0);
    EXPECT_EQ(r.save_location_kind, static_cast<uint32_t>(OVRA_SAVE_LOCATION_IMAGES));
    ASSERT_EQ(OVRA_SetVerInfo_QPN(r), 0);
    EXPECT_EQ(ReadFile(Pending(r.version_file_name)), inf);

    // Until activation the check doesn't see the waiting record.
    OVRA_InfData again;
    ASSERT_EQ(OVRA_Parse_INF(again, unwrapped), 0);
    again.version_file_name = r.version_file_name;
    EXPECT_EQ(OVRA_CompareVersion_QPN(again, 2), 0);

    // Activation moves the waiting record among the installed ones.
    ASSERT_EQ(
        ::rename(Pending(r.version_file_name).c_str(), Installed(r.version_file_name).c_str()), 0);
    ASSERT_EQ(OVRA_read_InfFiles(), 0);
    EXPECT_EQ(OVRA_Get_Inf_Data("Map", INF_TAG_VERSION), "M7_7.1.0");
    EXPECT_EQ(OVRA_Get_Inf_Data("Map", INF_TAG_FILE1_HASH), std::string(64, 'a'));
    EXPECT_EQ(IsVerInfWithSameQPNPresent("QPN-IMG-7"), 1);
    OVRA_InfData reinstall;
    ASSERT_EQ(OVRA_Parse_INF(reinstall, unwrapped), 0);
    reinstall.version_file_name = r.version_file_name;
    EXPECT_EQ(OVRA_CompareVersion_QPN(reinstall, 2), OVRA_ERROR);
    EXPECT_EQ(reinstall.already_installed[2], 1);

    ::remove(bundle.c_str());
    ::remove("/tmp/Version.der");
    ::remove(unwrapped.c_str());
}

}  // namespace
