// Version validation of factory-made packages in the cache: the result of each
// kind of package, the persisted flags afterwards and what is left in the caches.
#include "install/checks/version_validation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "install/checks/version_check.h"
#include "install/checks/version_inf.h"
#include "install/installer_result.h"
#include "install/sequence/installer.h"
#include "tests/common/test_files.h"
#include "tests/install/factory_package_support.h"
#include "tests/install/installer_support.h"
#include "tests/install/sequence_support.h"
#include "tests/install/version_check_support.h"
#include "vehicle_data/ovra_dps.h"

namespace {

using qel_test::Exists;
using qel_test::ReadFile;

install_test::PackageFactory* g_factory = nullptr;

// A factory package of version 1.0; `more` adds members to its JSON description.
std::string Make(const std::string& name, const std::string& part, const std::string& more = "") {
    return g_factory->Build(R"({"name": ")" + name + R"(", "part_number": ")" + part +
                            R"(", "version": "1.0")" + more + "}");
}

class VersionValidation : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { g_factory = new install_test::PackageFactory(); }
    static void TearDownTestSuite() {
        delete g_factory;
        g_factory = nullptr;
    }
    void SetUp() override {
        install_test::MakeUnitFolders();
        g_factory->InstallBundles();
        OVRA_Installer::m_bYetToActivate_flag = false;
        ASSERT_TRUE(install_test::ResetUnit(""));
    }

    // Puts a factory package into the install cache as package `index`.
    std::string Cache(int index, const std::string& name, const std::string& part,
                      const std::string& more = "") {
        const std::string made = Make(name, part, more);
        const std::string cached = std::string(OVRA_INSTALL_CACHE_DIR) + name + ".tar.gz";
        std::filesystem::copy_file(made, cached, std::filesystem::copy_options::overwrite_existing);
        InstallerData& d = *OVRA_Installer::GetDataObj();
        d.copy_to_cache[index] = cached;
        d.packagename[index] = name + ".tar.gz";
        Obj_PersistData->pkg_copied[index] = 1;
        return cached;
    }
    void CopiedAndStored(int count) {
        Obj_PersistData->Copy_to_cache_flag = 1;
        install_test::SelectSection(count);
        ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
    }

    install_test::PersistedRecords records_;
    install_test::TestInstaller installer_{OVRA_UPDATE_USB};
};

TEST_F(VersionValidation, AGoodPackageKeepsItsVerifiedRecordAndPersistsTheFlags) {
    Cache(0, "pkg_app", "QPN-APP-1");
    CopiedAndStored(1);
    ASSERT_EQ(ovra_instlprocess_valdiate_version(&installer_), 0);

    const InstallerData& d = *OVRA_Installer::GetDataObj();
    ASSERT_NE(d.version_info[0], nullptr);
    EXPECT_EQ(d.version_info[0]->part_number, "QPN-APP-1");
    EXPECT_EQ(d.version_info[0]->version_file_name, "QPN-APP-1_Version.inf");
    EXPECT_NE(d.version_info[0]->verified_text.find("Varnek Part Number = QPN-APP-1"),
              std::string::npos);
    // Nothing under "/tmp/" stands for the record, where archives are extracted.
    EXPECT_FALSE(Exists("/tmp/QPN-APP-1_Version.inf"));
    EXPECT_FALSE(Exists("/tmp/Version.inf"));
    EXPECT_TRUE(std::filesystem::is_directory(OVRA_VERSION_DIR));
    EXPECT_TRUE(std::filesystem::is_directory(OVRA_PENDING_DIR));
    EXPECT_TRUE(Exists(d.copy_to_cache[0]));

    records_.Restart();
    EXPECT_EQ(Obj_PersistData->pkg_validated[0], 1);
    EXPECT_EQ(Obj_PersistData->pkg_copied[0], 1);
    EXPECT_EQ(Obj_PersistData->Version_Validation_Flag, 1);
    EXPECT_EQ(Obj_PersistData->Copy_to_cache_flag, 1);
}

// A revoke file may name a package's signed part number: renamed on the stick, so
// that its file name passes the revoke lists, it is still refused here.
TEST_F(VersionValidation, ARevokedPartNumberIsRefusedWhateverTheFileIsCalled) {
    const std::string cached = Cache(0, "pkg_renamed1", "QPN-REVOKED-1");
    CopiedAndStored(1);
    qel_test::WriteFile("/fs/rwdata/.Revoke/Ovra_Revoke.txt", "pkg_renamed\nQPN-REVOKED-1\n");
    EXPECT_EQ(ovra_instlprocess_valdiate_version(&installer_), PKG_REVOKED);
    EXPECT_FALSE(Exists(cached));
    EXPECT_EQ(Obj_PersistData->Version_Validation_Flag, 0);
    std::filesystem::remove("/fs/rwdata/.Revoke/Ovra_Revoke.txt");

    const std::string again = Cache(0, "pkg_renamed1", "QPN-REVOKED-1");
    CopiedAndStored(1);
    EXPECT_EQ(ovra_instlprocess_valdiate_version(&installer_), 0);
    EXPECT_TRUE(Exists(again));
}

struct BadKind {
    const char* kind;
    int code;   // of OVRA_GetVerInfo_QPN
    int check;  // of the later check against the unit, for a package that passes here
};

// The record's content is checked against the unit per package, at installation.
const BadKind kBadKinds[] = {
    {"wrong_signer", UNSIGN_ERROR, 0},
    {"wrong_ca", UNSIGN_ERROR, 0},
    {"bad_purpose", UNSIGN_ERROR, 0},
    {"two_certs", UNSIGN_ERROR, 0},
    {"tampered_inf", UNSIGN_ERROR, 0},
    {"unsigned_version", UNSIGN_ERROR, 0},
    {"no_version_der", VER_UNABLE_TO_FIND_VER_FILE, 0},
    {"too_many_files", VER_ERR_PARSE_VER_INF, 0},
    {"wrong_vin", 0, VER_VIN_MISMATCH},
    {"wrong_esn", 0, VER_ESN_MISMATCH},
    {"expired", 0, VER_TIME_LIMIT_EXCEED},
    {"not_yet_valid", 0, VER_TIME_LIMIT_EXCEED},
    {"hash_mismatch", 0, 0},  // hashes are compared when the package is installed
    {"", 0, 0},               // a good package
};

TEST_F(VersionValidation, EachKindOfPackageGivesItsCodeAndAFailureEmptiesTheCache) {
    const std::string vin = "1HGCM82633A004352";
    std::memcpy(vindata, vin.data(), vin.size());
    ASSERT_EQ(ovra_dps_write_item(DPS_ITEM_ESN, reinterpret_cast<const uint8_t*>("ESN12345"), 8),
              0);
    int n = 0;
    for (const BadKind& k : kBadKinds) {
        SCOPED_TRACE(k.kind);
        const std::string name = std::string("pkg_") + (k.kind[0] != '\0' ? k.kind : "good");
        std::string more = R"(, "vin": ")" + vin + R"(", "esn": "ESN12345")";
        if (k.kind[0] != '\0') {
            more += R"(, "bad": [")" + std::string(k.kind) + R"("])";
        }
        const std::string cached = Cache(0, name, "QPN-KIND-" + std::to_string(n++), more);
        CopiedAndStored(1);
        InstallerData& d = *OVRA_Installer::GetDataObj();
        d.version_index = 0;
        delete d.version_info[0];
        d.version_info[0] = new OVRA_InfData();
        EXPECT_EQ(OVRA_GetVerInfo_QPN(&installer_), k.code);

        const int rc = ovra_instlprocess_valdiate_version(&installer_);
        if (k.code == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(OVRA_CompareVersion_QPN(*d.version_info[0], 0), k.check);
        }
        records_.Restart();
        if (k.code == 0) {
            EXPECT_EQ(Obj_PersistData->pkg_validated[0], 1);
            EXPECT_EQ(Obj_PersistData->Version_Validation_Flag, 1);
            EXPECT_TRUE(Exists(cached));
        } else {
            EXPECT_EQ(rc, OVRA_ERROR);
            EXPECT_EQ(Obj_PersistData->pkg_copied[0], 0);
            EXPECT_EQ(Obj_PersistData->pkg_validated[0], 0);
            EXPECT_EQ(Obj_PersistData->Copy_to_cache_flag, 0);
            EXPECT_EQ(Obj_PersistData->Version_Validation_Flag, 0);
            EXPECT_FALSE(Exists(cached));
        }
        *Obj_PersistData = OVRA_PersistData();
    }
}

TEST_F(VersionValidation, AFailureOnTheSecondPackageKeepsTheFirstValidatedAndTheStickUntouched) {
    const std::string first = Cache(0, "pkg_one", "QPN-ONE");
    Cache(1, "pkg_two", "QPN-TWO", R"(, "bad": ["tampered_inf"])");
    // A map package is read from the stick in place.
    const std::string onStick = "/fs/usb0/Halvo/pkg_map.tar.gz";
    std::filesystem::create_directories("/fs/usb0/Halvo");
    std::filesystem::copy_file(Make("pkg_map", "QPN-MAP"), onStick);
    InstallerData& d = *OVRA_Installer::GetDataObj();
    d.copy_to_cache[2] = onStick;
    d.packagename[2] = "pkg_map.tar.gz";
    Obj_PersistData->pkg_copied[2] = 1;
    CopiedAndStored(3);

    EXPECT_EQ(ovra_instlprocess_valdiate_version(&installer_), OVRA_ERROR);
    records_.Restart();
    EXPECT_EQ(Obj_PersistData->pkg_validated[0], 1);
    EXPECT_EQ(Obj_PersistData->pkg_copied[0], 1);
    EXPECT_EQ(Obj_PersistData->pkg_copied[1], 0);
    EXPECT_EQ(Obj_PersistData->pkg_copied[2], 1);
    EXPECT_EQ(Obj_PersistData->Copy_to_cache_flag, 0);
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(d.copy_to_cache[1]));
    EXPECT_TRUE(Exists(onStick));
}

TEST_F(VersionValidation, AnEarlierPackagesVersionFileNeverServesAPackageWithoutOne) {
    Cache(0, "pkg_good", "QPN-GOOD");
    Cache(1, "pkg_none", "QPN-NONE", R"(, "bad": ["no_version_der"])");
    CopiedAndStored(2);
    EXPECT_EQ(OVRA_Version_Validate(&installer_), OVRA_ERROR);
    EXPECT_EQ(Obj_PersistData->pkg_validated[0], 1);
    EXPECT_EQ(Obj_PersistData->pkg_validated[1], 0);
}

TEST_F(VersionValidation, AVersionFileThatIsALinkIsRefused) {
    // A valid signed file elsewhere on the unit, reached through a link member.
    qel_test::TempDir work;
    const std::string real = Make("pkg_real", "QPN-REAL");
    ASSERT_EQ(qel_test::Run({"tar", "-x", "-z", "-C", work.Path(), "-f", real, "Version.der"}), 0);
    const std::string elsewhere = std::string(OVRA_CACHE_DIR) + "elsewhere.der";
    std::filesystem::copy_file(work / "Version.der", elsewhere);
    std::filesystem::remove(work / "Version.der");
    std::filesystem::create_symlink(elsewhere, work / "Version.der");
    const std::string cached = std::string(OVRA_INSTALL_CACHE_DIR) + "pkg_link.tar.gz";
    ASSERT_EQ(qel_test::Run({"tar", "-c", "-z", "-C", work.Path(), "-f", cached, "Version.der"}),
              0);
    InstallerData& d = *OVRA_Installer::GetDataObj();
    d.copy_to_cache[0] = cached;
    d.packagename[0] = "pkg_link.tar.gz";
    CopiedAndStored(1);
    d.version_index = 0;
    delete d.version_info[0];
    d.version_info[0] = new OVRA_InfData();
    EXPECT_EQ(OVRA_GetVerInfo_QPN(&installer_), VER_UNABLE_TO_FIND_VER_FILE);
    EXPECT_TRUE(Exists(elsewhere));
}

TEST_F(VersionValidation, InstalledPackagesAreNotReadAndAnEmptySectionFails) {
    Cache(0, "pkg_done", "QPN-DONE", R"(, "bad": ["wrong_signer"])");
    Obj_PersistData->pkg_installed[0] = 1;
    CopiedAndStored(1);
    EXPECT_EQ(OVRA_Version_Validate(&installer_), 0);
    EXPECT_EQ(Obj_PersistData->pkg_validated[0], 0);

    install_test::SelectSection(0);
    EXPECT_EQ(OVRA_Version_Validate(&installer_), OVRA_ERROR);
}

TEST_F(VersionValidation, PendingActivationRefusesOnlyCloudSectionsWithNonUtilityPackages) {
    Cache(0, "pkg_app", "QPN-APP-2");
    CopiedAndStored(1);
    OVRA_Installer::m_bYetToActivate_flag = true;
    EXPECT_EQ(OVRA_Version_Validate(&installer_), 0);  // USB update

    OVRA_Installer::GetDataObj()->set_Update_type(OVRA_UPDATE_WIFI_CONSUMER);
    EXPECT_EQ(OVRA_Version_Validate(&installer_), LST_DIRECTIVE_ALREADY_PROCESSED);

    Cache(0, "pkg_util", "QPN-UTIL", R"(, "type": "Utility")");
    EXPECT_EQ(OVRA_Version_Validate(&installer_), 0);
}

TEST_F(VersionValidation, AFailureInsideATransactionAbandonsIt) {
    Cache(0, "pkg_bad", "QPN-TRANS", R"(, "bad": ["unsigned_version"])");
    Obj_PersistData->LST_Parse = 1;
    Obj_PersistData->LST_Validation = 1;
    ObjTrans_session->Transaction_flag = 1;
    ObjTrans_session->update_mode = OVRA_MODE_USB;
    std::snprintf(ObjTrans_session->path, sizeof(ObjTrans_session->path), "/fs/usb0/install.lst");
    ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_TRANSACTION_SESSION), 0);
    CopiedAndStored(1);

    EXPECT_EQ(ovra_instlprocess_valdiate_version(&installer_), OVRA_ERROR);
    records_.Restart();
    EXPECT_EQ(ObjTrans_session->Transaction_flag, 0);
    EXPECT_EQ(ObjTrans_session->update_mode, OVRA_MODE_NONE);
    EXPECT_EQ(install_test::SessionPath(ObjTrans_session->path, sizeof(ObjTrans_session->path)),
              "");
    EXPECT_EQ(Obj_PersistData->LST_Parse, 0);
    EXPECT_EQ(Obj_PersistData->LST_Validation, 0);
}

}  // namespace
