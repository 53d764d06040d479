// Helpers of the installation-sequence tests: packages made by the package factory's
// command line (signed with its throw-away PKI, bundles installed at the unit's
// paths) and a selected manifest section of a given size.
#pragma once

#include <string>
#include <vector>

#include "tests/common/test_files.h"

namespace install_test {

class PackageFactory {
  public:
    // Makes the PKI and installs its CA bundles into the unit root.
    PackageFactory();
    // Builds `name`.tar.gz with the factory's `package` command and the extra
    // arguments (e.g. {"--bad", "no_version_der"}); returns its path.
    std::string Package(const std::string& name, const std::string& partNumber,
                        const std::vector<std::string>& extra = {});

  private:
    int Factory(const std::vector<std::string>& args);
    qel_test::TempDir dir_;
};

// Gives the installation record a selected ALL section of `count` packages.
void SelectSection(int count);

}  // namespace install_test
