/*
 * Drives the factory tool, tar and openssl as child processes to make signed packages, and puts a
 * finished package into the shared installer data for the code under test. The PackageFactory
 * constructor creates the PKI inside its temporary folder, and the later signing calls use it from
 * there. A typical test builds an archive, gets its version text back with SignedInf and hands
 * both to a StagedPackage. Failed commands are reported as test expectations, so the test
 * continues after them.
 */
#include "tests/install/factory_package_support.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "frame/util/ovra_cache_paths.h"
#include "install/checks/version_check.h"
#include "install/sequence/installer.h"

namespace install_test {

namespace {

const std::string kFactory = std::string(QUARV_SOURCE_DIR) + "/tools/factory/quarv-factory";

}  // namespace

PackageFactory::PackageFactory() {
    EXPECT_EQ(qel_test::Run({kFactory, "pki", "--pki", dir_ / "pki", "--no-dev"}), 0);
}

void PackageFactory::InstallBundles() {
    EXPECT_EQ(
        qel_test::Run({kFactory, "pki", "--pki", dir_ / "pki", "--no-dev", "--unit-root", "/"}), 0);
}

std::string PackageFactory::Build(const std::string& specJson) {
    // count_ is shared by the methods that write work files, so names never collide within one
    // factory: a first Build uses spec1.json and a following Stick uses stick2.json.
    const std::string spec = dir_.Write("spec" + std::to_string(++count_) + ".json", specJson);
    std::string out, err;
    EXPECT_EQ(qel_test::Run({kFactory, "package", "--pki", dir_ / "pki", "--out", dir_ / "out",
                             "--spec", spec},
                            &out, &err),
              0)
        << err;
    // The tool prints the archive path as a line; the newline has to go before the text can serve
    // as a file name.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

void PackageFactory::VersionOnly(const std::string& inf, const std::string& archive) {
    const std::string where = dir_ / ("inf" + std::to_string(++count_));
    std::filesystem::create_directories(where);
    qel_test::WriteFile(where + "/Version.inf", inf);
    std::string err;
    EXPECT_EQ(qel_test::Run({kFactory, "sign", "--pki", dir_ / "pki", "--in",
                             where + "/Version.inf", "--out", where + "/Version.der"},
                            nullptr, &err),
              0)
        << err;
    // With -C the member is stored as plain "Version.der", the name under which SignedInf extracts
    // it.
    EXPECT_EQ(qel_test::Run({"tar", "-c", "-z", "-f", archive, "-C", where, "Version.der"}), 0);
}

void PackageFactory::Stick(const std::string& specJson, const std::string& folder) {
    const std::string spec = dir_.Write("stick" + std::to_string(++count_) + ".json", specJson);
    std::string err;
    EXPECT_EQ(qel_test::Run({kFactory, "stick", "--pki", dir_ / "pki", "--out", folder, "--spec",
                             spec, "--unit-root", "/"},
                            nullptr, &err),
              0)
        << err;
}

std::string PackageFactory::SignedInf(const std::string& archive) {
    const std::string where = dir_ / ("der" + std::to_string(++count_));
    std::filesystem::create_directories(where);
    EXPECT_EQ(qel_test::Run({"tar", "-x", "-z", "-f", archive, "-C", where, "Version.der"}), 0);
    // Here -noverify skips the check of the signer's certificate chain, so no CA file is needed,
    // while the signature itself is still checked. -binary keeps the signed bytes free of line-end
    // conversion.
    EXPECT_EQ(qel_test::Run({"openssl", "smime", "-verify", "-noverify", "-binary", "-inform",
                             "DER", "-in", where + "/Version.der", "-out", where + "/Version.inf"}),
              0);
    return qel_test::ReadFile(where + "/Version.inf");
}

// Parses first, then fills in the derived fields, runs the version check and only then publishes
// the record in the shared data. The package's slot, cached archive name and package_index all
// follow from index: 2 gives "package2.tar.gz".
StagedPackage::StagedPackage(const std::string& archive, const std::string& inf, uint32_t index)
    : record_(std::make_unique<OVRA_InfData>()), index_(index) {
    const std::string infPath = "/tmp/staged_Version.inf";
    qel_test::WriteFile(infPath, inf);
    EXPECT_EQ(OVRA_Parse_INF(*record_, infPath), 0);
    record_->version_file_name = record_->part_number + OVRA_VERSION_INF_SUFFIX;
    record_->verified_text = inf;
    // The total is the sum over the parsed files: sizes 100 and 250 give 350.
    record_->total_size = 0;
    for (uint32_t i = 0; i < record_->file_count; ++i) {
        record_->total_size += record_->file_size[i];
    }
    EXPECT_EQ(OVRA_CompareVersion_QPN(*record_, index), 0);
    InstallerData* data = OVRA_Installer::GetDataObj();
    const std::string cached =
        std::string(OVRA_INSTALL_CACHE_DIR) + "package" + std::to_string(index) + ".tar.gz";
    std::filesystem::copy_file(archive, cached, std::filesystem::copy_options::overwrite_existing);
    data->set_copy_path(static_cast<int>(index), cached.c_str());
    data->set_packagename(static_cast<int>(index), ("package" + std::to_string(index)).c_str());
    // The table only borrows this pointer while record_ keeps ownership. ResetInstallerData
    // deletes whatever the table holds, so it must not run while a StagedPackage is alive.
    data->version_info[index] = record_.get();
    data->package_index = index;
}

StagedPackage::~StagedPackage() {
    // The destructor body runs before record_ is freed, so the table never keeps a dangling
    // pointer from here.
    OVRA_Installer::GetDataObj()->version_info[index_] = nullptr;
}

std::string MemberOf(const std::string& archive, const std::string& member) {
    std::string out;
    // -O sends the member's bytes to standard output, where Run collects them, and nothing is
    // unpacked to disk.
    qel_test::Run({"tar", "-x", "-z", "-O", "-f", archive, member}, &out);
    return out;
}

}  // namespace install_test
