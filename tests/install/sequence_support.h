// Helpers of the installation-sequence tests: a stand-in medium and a selected
// manifest section of a given size.
#pragma once

#include <string>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"

namespace install_test {

// A stand-in of a medium: "copies" each package of the section that is neither
// copied nor installed from its source path into its cache path, marking and
// storing its copied flag as the medium's installers do. The space check and the
// resume step answer what the test sets.
class MediumInstaller : public TestInstaller {
  public:
    explicit MediumInstaller(uint32_t updateType) : TestInstaller(updateType) {}
    int DownloadPackages() override;
    int validate_available_space() override { return space_result; }
    int set_resume_copy_path() override { return resume_result; }
    bool HasOnlyOneUtility() override { return only_one_utility; }
    int PostStatusMsgsToCloud(const char* path) override {
        posted.emplace_back(path != nullptr ? path : "");
        return post_result;
    }

    int space_result = 0;
    int resume_result = 0;
    bool only_one_utility = false;
    int download_result = 0;  // answered instead of copying when not 0
    std::vector<int> copied;  // package indexes copied, over all calls
    int download_calls = 0;
    int post_result = 0;
    std::vector<std::string> posted;  // paths handed to PostStatusMsgsToCloud
};

// Gives the installation record a selected ALL section of `count` packages.
void SelectSection(int count);

}  // namespace install_test
