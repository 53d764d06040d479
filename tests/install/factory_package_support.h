// Packages made by the package factory (tools/factory) with a throw-away PKI,
// staged as the per-package installation hands them to the application and
// image installations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "install/checks/version_inf.h"
#include "tests/common/test_files.h"

namespace install_test {

class PackageFactory {
  public:
    PackageFactory();  // makes the PKI (a few seconds)
    // Writes the PKI's CA bundles at the unit's paths, so that the unit's own
    // verification of version files trusts its packages.
    void InstallBundles();
    // Builds the package described by the JSON text and returns its archive path.
    std::string Build(const std::string& specJson);
    // The Version.inf signed into the package's Version.der.
    std::string SignedInf(const std::string& archive);
    // Lays out the stick described by the JSON text in `folder` (manifest at its root,
    // packages in "Halvo/", revoked packages named in the unit's revoke file).
    void Stick(const std::string& specJson, const std::string& folder);
    // A package at `archive` that holds only a Version.der signing `inf` as given.
    void VersionOnly(const std::string& inf, const std::string& archive);

  private:
    qel_test::TempDir dir_;
    int count_ = 0;
};

// A package as the per-package installation finds it: the archive at
// copy_to_cache[index], its version record parsed, totalled and accepted by the
// version check, the record's version file in "/tmp/", package index = index.
class StagedPackage {
  public:
    StagedPackage(const std::string& archive, const std::string& inf, uint32_t index);
    ~StagedPackage();
    OVRA_InfData& Record() { return *record_; }

  private:
    std::unique_ptr<OVRA_InfData> record_;
    uint32_t index_;
};

// The bytes of a member of a gzip-compressed tar archive (or device holding one).
std::string MemberOf(const std::string& archive, const std::string& member);

}  // namespace install_test
