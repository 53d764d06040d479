/*
 * Runs package scripts at two levels and learns from marker files whether, how often and with
 * which argument they ran. The first fixture calls ExecuteScript on hand-made records whose
 * scripts lie in /tmp/scripts/. The second stages signed utility packages and calls the pre- and
 * post-processing loops, or OVRA_Process_Utility for a single package. Both share the installer's
 * data object, where a test sets the package records, the section's package count and the utility
 * marks before the call and reads the outcome afterwards.
 */
#include "install/targets/package_scripts.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/ovra_persist.h"
#include "frame/util/ovra_command.h"
#include "install/installer_result.h"
#include "install/manifest/lst_model.h"
#include "install/sequence/installer.h"
#include "platform/kxlog.h"
#include "tests/common/test_files.h"
#include "tests/install/factory_package_support.h"
#include "tests/install/installer_support.h"
#include "tests/install/version_check_support.h"

using install_test::PackageFactory;
using install_test::StagedPackage;
using qel_test::Exists;
using qel_test::ReadFile;
using qel_test::WriteFile;

namespace {

// Ends in a slash because script names are appended to it directly.
constexpr const char* kDir = "/tmp/scripts/";
// Written by every test script: its own path ($0) and its argument ($1).
constexpr const char* kRan = "/tmp/script_ran";
// The first echo overwrites and the second appends, so the file holds exactly two lines, those of
// the latest run.
constexpr const char* kReport =
    "#!/bin/sh\necho \"$0\" > /tmp/script_ran\necho \"$1\" >> /tmp/script_ran\n";

// Gives a reference to the installer's own object, not a copy, so whatever a test sets here is
// seen by the code under test.
InstallerData& Data() {
    return *OVRA_Installer::GetDataObj();
}

OVRA_Section_tag& Section(int packages, const std::string& esn = "") {
    OVRA_Lst& lst = *Data().get_lstObj_pointer();
    lst.set_ObjSection_value(LST_SECTION_ALL);
    lst.set_Section_version_value(LST_SECTION_ALL);
    OVRA_Section_tag& s = *lst.get_ObjSection(LST_SECTION_ALL);
    // Sets the package count directly, without a list file being read; the processing loops go by
    // this number. A count of 0 makes them fail.
    s.open_count = packages;
    s.ESN = esn;
    return s;
}

class PackageScripts : public ::testing::Test {
  protected:
    void SetUp() override {
        install_test::MakeUnitFolders();
        install_test::ResetInstallerData(0);
        ASSERT_TRUE(install_test::ResetUnit());
        // Emptied before each test, and the marker below removed, because a missing marker is the
        // proof that a script did not run.
        std::filesystem::remove_all(kDir);
        std::filesystem::create_directories(kDir);
        std::filesystem::remove(kRan);
    }
    // The slots hold plain pointers to a record owned by the fixture. They have to be cleared
    // before it dies, or the installer's data would point to freed memory in the next test.
    void TearDown() override {
        for (auto& slot : Data().version_info) {
            slot = nullptr;
        }
    }

    // A record at package 0 whose listed script `name` (pre or post) is in kDir.
    OVRA_InfData& Script(const std::string& name, int kind, const std::string& type,
                         const std::string& text = kReport) {
        // Frees the record of an earlier call, so a reference obtained from that call must not be
        // used after this line. The slot is pointed to the new record further down.
        record_ = std::make_unique<OVRA_InfData>();
        record_->type = type;
        record_->file_name[0] = name;
        record_->hash_value[0] = "0123";  // listed with a hash; checked by the callers
        record_->file_count = 1;
        (kind == OVRA_PRE_SCRIPT ? record_->pre_script : record_->post_script) = name;
        Data().version_info[0] = record_.get();
        WriteFile(kDir + name, text);
        return *record_;
    }

    std::unique_ptr<OVRA_InfData> record_;
    install_test::TestInstaller installer_{0};
};

// Names that a shell would split, chain or expand reach the system whole.
TEST_F(PackageScripts, HostileNamesRunWholeAsOneProgram) {
    // Each name carries something a shell treats specially: a space, a semicolon, a command
    // substitution, backticks, quotes, or a leading dash that could be read as an option.
    const char* const names[] = {"pre script.sh",     "pre;touch hacked.sh", "$(touch hacked).sh",
                                 "`touch hacked`.sh", "pre'q\"uote.sh",      "-pre.sh"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::filesystem::remove(kRan);
        Script(name, OVRA_PRE_SCRIPT, "Application");
        EXPECT_EQ(ExecuteScript(&installer_, kDir, OVRA_PRE_SCRIPT, 0), 0);
        // The script saw its whole name in $0 and the USB path in $1, so the name was neither
        // split nor expanded.
        EXPECT_EQ(ReadFile(kRan), std::string(kDir) + name + "\n/fs/usb0/\n");
        // A shell running the touch would leave the file in its working directory; the three
        // checks cover the test's own directory, the script directory and /tmp.
        EXPECT_FALSE(Exists("hacked"));
        EXPECT_FALSE(Exists(std::string(kDir) + "hacked"));
        EXPECT_FALSE(Exists("/tmp/hacked"));
        // Execution needs the mode 0755 set on the very file with the odd name, not on a part of
        // it.
        EXPECT_EQ(std::filesystem::status(kDir + std::string(name)).permissions(),
                  static_cast<std::filesystem::perms>(0755));
    }
}

// A name that leaves the directory, or one the signed record does not list, is not run.
TEST_F(PackageScripts, ScriptsOutsideTheDirectoryOrUnlistedAreRefused) {
    // Both files exist and could run, so the refusals below are not due to a missing file.
    WriteFile("/tmp/outside.sh", kReport);
    WriteFile("/tmp/abs.sh", kReport);
    const char* const names[] = {"../outside.sh", "/tmp/abs.sh", "sub/../../outside.sh", ""};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        OVRA_InfData& r = Script("listed.sh", OVRA_PRE_SCRIPT, "Application");
        // The name is entered in the list as well, with a hash beside it, so the path itself has
        // to be the reason for the refusal. From /tmp/scripts/, "sub/../../outside.sh" leads to
        // /tmp/outside.sh.
        r.file_name[0] = name;
        r.pre_script = name;
        EXPECT_EQ(ExecuteScript(&installer_, kDir, OVRA_PRE_SCRIPT, 0), SCRIPT_INSTALL_ERROR);
        EXPECT_FALSE(Exists(kRan));
    }
    // The reverse case: the file lies in the right directory, but the record lists another name.
    OVRA_InfData& r = Script("unlisted.sh", OVRA_PRE_SCRIPT, "Application");
    r.file_name[0] = "other.sh";
    qel::LogCapture log;
    EXPECT_EQ(ExecuteScript(&installer_, kDir, OVRA_PRE_SCRIPT, 0), SCRIPT_INSTALL_ERROR);
    EXPECT_FALSE(Exists(kRan));
    EXPECT_TRUE(log.Contains("not among the verified files"));
    r.file_name[0] = "unlisted.sh";
    r.hash_value[0].clear();  // listed without a hash: never checked
    EXPECT_EQ(ExecuteScript(&installer_, kDir, OVRA_PRE_SCRIPT, 0), SCRIPT_INSTALL_ERROR);
    EXPECT_FALSE(Exists(kRan));
}

TEST_F(PackageScripts, MissingOrFailingScriptGives25) {
    Script("pre.sh", OVRA_PRE_SCRIPT, "Application");
    // Script made both the record and the file; removing the file leaves a record that names a
    // missing script.
    std::filesystem::remove(std::string(kDir) + "pre.sh");
    {
        // The inner block ends this capture before the second case starts its own.
        qel::LogCapture log;
        EXPECT_EQ(ExecuteScript(&installer_, kDir, OVRA_PRE_SCRIPT, 0), SCRIPT_INSTALL_ERROR);
        EXPECT_TRUE(log.Contains("SWHOOK:: File is not present /tmp/scripts/pre.sh"));
    }
    // The script's exit status 3 is not passed on; the caller gets the same code as for a missing
    // file. The log tells the two apart, and also shows that the permission was changed before the
    // run.
    Script("pre.sh", OVRA_PRE_SCRIPT, "Application", "#!/bin/sh\nexit 3\n");
    qel::LogCapture log;
    EXPECT_EQ(ExecuteScript(&installer_, kDir, OVRA_PRE_SCRIPT, 0), SCRIPT_INSTALL_ERROR);
    EXPECT_TRUE(log.Contains("SWHOOK:: Changed Permission /tmp/scripts/pre.sh"));
    EXPECT_TRUE(log.Contains("SWHOOK:: Error in executing the script /tmp/scripts/pre.sh"));
    // No package record at all.
    EXPECT_EQ(ExecuteScript(&installer_, kDir, OVRA_PRE_SCRIPT, 1), SCRIPT_INSTALL_ERROR);
}

// The post-script of a package that is no utility empties its directory whatever it
// gave; a utility's leaves it (its directory is "/tmp/"). A pre-script never does.
TEST_F(PackageScripts, PostScriptClearsTheDirectoryOfAnApplicationOnly) {
    // One row is a package type, a script kind and a script text, with the result expected and
    // whether the directory is empty afterwards.
    struct Case {
        const char* type;
        int kind;
        const char* text;
        int result;
        bool cleared;
    };
    const Case cases[] = {
        {"Application", OVRA_POST_SCRIPT, "#!/bin/sh\nexit 1\n", SCRIPT_INSTALL_ERROR, true},
        {"Application", OVRA_POST_SCRIPT, kReport, 0, true},
        {"Voice", OVRA_POST_SCRIPT, kReport, 0, true},
        {"Application", OVRA_PRE_SCRIPT, kReport, 0, false},
        {"Utility", OVRA_POST_SCRIPT, "#!/bin/sh\nexit 1\n", SCRIPT_INSTALL_ERROR, false},
        {"PopUpUtility", OVRA_POST_SCRIPT, kReport, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " kind " + std::to_string(c.kind));
        // A second file beside the script: an empty directory then shows that everything was
        // removed, not just the script that ran.
        WriteFile(std::string(kDir) + "other.bin", "x");
        Script("script.sh", c.kind, c.type, c.text);
        EXPECT_EQ(ExecuteScript(&installer_, kDir, c.kind, 0), c.result);
        EXPECT_EQ(std::filesystem::is_empty(kDir), c.cleared);
        // Only the content goes; the directory itself stays in every case.
        EXPECT_TRUE(std::filesystem::is_directory(kDir));
    }
}

// Utility packages made by the factory, staged as the installation leaves them.
class UtilityPackages : public ::testing::Test {
  protected:
    void SetUp() override {
        install_test::MakeUnitFolders();
        install_test::ResetInstallerData(0);
        ASSERT_TRUE(install_test::ResetUnit());
        install_test::SetUnitEsn(install_test::UnitEsn::kStored);
        // The scripts append to these files, so a leftover from an earlier test would lengthen the
        // content that is compared.
        for (const char* marker : {"/tmp/pre_0", "/tmp/pre_1", "/tmp/post_0", "/tmp/post_1"}) {
            std::filesystem::remove(marker);
        }
    }
    void TearDown() override { staged_.clear(); }

    // A utility at `index` whose scripts append their argument to /tmp/<kind>_<index>.
    // `postTail` ends the post-script.
    StagedPackage& Stage(uint32_t index, const std::string& extra = "", bool pre = true,
                         bool post = false, const std::string& postTail = "") {
        const std::string n = std::to_string(index);
        // The pieces around the index give, for index 1, the name util1, the part number
        // QPN-UTIL-001 and the scripts pre1.sh and post1.sh.
        std::string spec = R"({"name": "util)" + n + R"(", "part_number": "QPN-UTIL-00)" + n +
                           R"(", "version": "1.0", "type": "Utility")";
        if (pre) {
            spec += R"(, "pre_script": {"name": "pre)" + n +
                    R"(.sh", "text": "#!/bin/sh\necho \"$1\" >> /tmp/pre_)" + n + R"(\n"})";
        }
        if (post) {
            // postTail lands inside a JSON string, so a caller has to write its line end escaped,
            // as in "exit 4\\n".
            spec += R"(, "post_script": {"name": "post)" + n +
                    R"(.sh", "text": "#!/bin/sh\necho \"$1\" >> /tmp/post_)" + n + R"(\n)" +
                    postTail + R"("})";
        }
        spec += extra + "}";
        const std::string archive = factory_.Build(spec);
        // Held by pointer so that the reference returned below stays valid when a later call makes
        // the vector grow.
        staged_.push_back(
            std::make_unique<StagedPackage>(archive, factory_.SignedInf(archive), index));
        // Marks the package as a utility still to be processed; processing sets it back to 0.
        Data().utility[index] = 1;
        return *staged_.back();
    }

    install_test::PersistedRecords records_;
    install_test::TestInstaller installer_{0};
    PackageFactory factory_;
    std::vector<std::unique_ptr<StagedPackage>> staged_;
};

TEST_F(UtilityPackages, SectionWithoutPackagesGives35) {
    // No section has been set up yet; the second pair of calls has a section with no packages.
    // Both give the same error.
    EXPECT_EQ(OVRA_PreProcessingScript_Utility(&installer_), OVRA_ERROR);
    EXPECT_EQ(OVRA_PostProcessingScript_Utility(&installer_), OVRA_ERROR);
    Section(0);
    EXPECT_EQ(OVRA_PreProcessingScript_Utility(&installer_), OVRA_ERROR);
    EXPECT_EQ(OVRA_PostProcessingScript_Utility(&installer_), OVRA_ERROR);
}

// The loop goes on after a failed utility, and the failure is what it gives.
TEST_F(UtilityPackages, MissingPreScriptFailsAndTheNextUtilityStillRuns) {
    // Changes the record after staging, so it names a script that the archive does not contain.
    Stage(0).Record().pre_script = "absent.sh";
    Stage(1);
    Section(2);
    const std::string cached1 = Data().copy_to_cache[1];
    qel::LogCapture log;
    EXPECT_EQ(OVRA_PreProcessingScript_Utility(&installer_), SCRIPT_INSTALL_ERROR);
    EXPECT_TRUE(log.Contains("SWHOOK:: Error in executing the preprocessing scripts"));
    EXPECT_TRUE(log.Contains("SWHOOK:: Success in executing the preprocessing scripts"));
    EXPECT_EQ(ReadFile("/tmp/pre_1"), "/fs/usb0/\n");
    EXPECT_EQ(Data().timing->installed[0], 0);
    EXPECT_EQ(Data().timing->installed[1], 1);
    EXPECT_EQ(Obj_PersistData->pkg_installed[1], 1);
    EXPECT_EQ(Data().utility_done, 1);
    // The mark is cleared for the failed utility as well, while the installed marks are set for
    // the successful one alone.
    EXPECT_EQ(Data().utility[0], 0);
    EXPECT_EQ(Data().utility[1], 0);
    EXPECT_FALSE(Exists(cached1));  // no post-script: nothing more to run from it
}

TEST_F(UtilityPackages, PreScriptRunsBeforeAndPostScriptAfter) {
    Stage(0, "", true, true);
    Stage(1, "", false, true);
    Section(2);
    // The path is copied before the run, so the later checks do not depend on what processing does
    // to the entry.
    const std::string cached0 = Data().copy_to_cache[0];
    // Package 0 has both scripts and package 1 just a post-script, so this pass runs one script
    // and keeps the archive the second pass needs.
    ASSERT_EQ(OVRA_PreProcessingScript_Utility(&installer_), 0);
    EXPECT_EQ(ReadFile("/tmp/pre_0"), "/fs/usb0/\n");
    EXPECT_FALSE(Exists("/tmp/post_0"));
    EXPECT_TRUE(Exists(cached0));  // its post-script is still to run
    ASSERT_EQ(OVRA_PostProcessingScript_Utility(&installer_), 0);
    EXPECT_EQ(ReadFile("/tmp/post_0"), "/fs/usb0/\n");
    EXPECT_EQ(ReadFile("/tmp/post_1"), "/fs/usb0/\n");
    EXPECT_EQ(ReadFile("/tmp/pre_0"), "/fs/usb0/\n");  // ran once
    // The archive leaves the cache once the last script of its package has run.
    EXPECT_FALSE(Exists(cached0));
    EXPECT_FALSE(Exists(Data().copy_to_cache[1]));
    EXPECT_EQ(Obj_PersistData->pkg_installed[0], 1);
    EXPECT_EQ(Obj_PersistData->pkg_installed[1], 1);
}

// A pop-up utility runs in its place in the package order, not here.
TEST_F(UtilityPackages, PopUpUtilityIsLeftToThePackageOrder) {
    Stage(0).Record().type = "PopUpUtility";
    Section(1);
    EXPECT_EQ(OVRA_PreProcessingScript_Utility(&installer_), 0);
    EXPECT_FALSE(Exists("/tmp/pre_0"));
    // Still marked, which keeps the pop-up utility open for its own turn, although the pass itself
    // gives 0.
    EXPECT_EQ(Data().utility[0], 1);
}

TEST_F(UtilityPackages, FailedPostScriptOfAUtilityKeepsTmp) {
    // The script writes its marker before it exits with 4, so this is a failure after a start, not
    // a refusal to run.
    Stage(0, "", false, true, "exit 4\\n");
    Section(1);
    EXPECT_EQ(OVRA_PostProcessingScript_Utility(&installer_), SCRIPT_INSTALL_ERROR);
    // The extracted script and the cached archive both stay after the failure, and the package is
    // not recorded as installed.
    EXPECT_TRUE(Exists("/tmp/post0.sh"));
    EXPECT_TRUE(Exists(Data().copy_to_cache[0]));
    EXPECT_EQ(Obj_PersistData->pkg_installed[0], 0);
}

// The section's and the package's ESN must agree when both are given; a mismatch
// stops before anything is extracted.
TEST_F(UtilityPackages, EsnOfSectionAndPackage) {
    struct Case {
        const char* section;
        const char* package;
        int result;
    };
    // The third row has a foreign ESN in the section and none in the package: with one side empty
    // there is nothing to compare, and the script runs.
    const Case cases[] = {
        {"ZZ999999", install_test::kUnitEsn, VER_ESN_MISMATCH},
        {"", install_test::kUnitEsn, 0},
        {"ZZ999999", "", 0},
        {install_test::kUnitEsn, install_test::kUnitEsn, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " / " + c.package);
        // Both files outlast a round, so they are removed before the next one checks whether they
        // exist.
        std::filesystem::remove("/tmp/pre0.sh");
        std::filesystem::remove("/tmp/pre_0");
        // The old package has to be gone before another is staged at the same index 0.
        staged_.clear();
        Stage(0, std::string(R"(, "esn": ")") + c.package + "\"");
        Section(1, c.section);
        EXPECT_EQ(OVRA_Process_Utility(&installer_, 0, OVRA_PRE_SCRIPT), c.result);
        EXPECT_EQ(Data().utility[0], 0);
        // Checked apart from the marker: a missing pre0.sh shows that the mismatch stopped the
        // work before extraction, not just before the script ran.
        EXPECT_EQ(Exists("/tmp/pre0.sh"), c.result == 0);
        EXPECT_EQ(Exists("/tmp/pre_0"), c.result == 0);
    }
}

TEST_F(UtilityPackages, AlteredOrUnlistedScriptIsNotRun) {
    Stage(0, R"(, "bad": "hash_mismatch")");
    Section(1);
    EXPECT_EQ(OVRA_Process_Utility(&installer_, 0, OVRA_PRE_SCRIPT), SIGN_HASH_VALUE_MISMATCH);
    EXPECT_FALSE(Exists("/tmp/pre_0"));
    staged_.clear();
    // The script is in the archive but left out of the signed list, which names data.bin alone.
    // This gives the script error, whereas an altered file gives the hash error.
    Stage(0, R"(, "list_scripts": false, "files": [{"name": "data.bin", "size": 100}])");
    EXPECT_EQ(OVRA_Process_Utility(&installer_, 0, OVRA_PRE_SCRIPT), SCRIPT_INSTALL_ERROR);
    EXPECT_FALSE(Exists("/tmp/pre_0"));
}

TEST_F(UtilityPackages, FreeSpaceEqualToThePackageIsNotEnough) {
    OVRA_InfData& record = Stage(0).Record();
    Section(1);
    // A small "/tmp/" of its own, so that its free space holds still (the package
    // factory's files stay beneath it).
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "size=2048k") != 0) {
        GTEST_SKIP() << "no file system can be mounted here";
    }
    record.total_size = OVRA_CheckFreeSpace("/tmp/");
    // Guards the subtraction below: the size is unsigned, so 0 minus 1 would wrap round to the
    // largest value.
    ASSERT_GT(record.total_size, 0u);
    EXPECT_EQ(OVRA_Process_Utility(&installer_, 0, OVRA_PRE_SCRIPT), MEM_NOSPACE_TO_EXTRACT);
    EXPECT_FALSE(Exists("/tmp/pre0.sh"));
    // One byte less than the free space is enough: with 2000000 bytes free, 2000000 is refused and
    // 1999999 accepted. The same staged package is used again, so the refusal did not use it up.
    record.total_size -= 1;
    EXPECT_EQ(OVRA_Process_Utility(&installer_, 0, OVRA_PRE_SCRIPT), 0);
    EXPECT_EQ(ReadFile("/tmp/pre_0"), "/fs/usb0/\n");
}

}  // namespace
