#include "tests/install/sequence_support.h"

#include <gtest/gtest.h>

#include "install/installer_data.h"
#include "install/lst_model.h"

namespace install_test {

PackageFactory::PackageFactory() {
    EXPECT_EQ(Factory({"pki", "--pki", dir_ / "pki", "--unit-root", "/"}), 0);
}

int PackageFactory::Factory(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        "python3", "-B", std::string(QUARV_SOURCE_DIR) + "/tools/factory/quarv-factory"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string err;
    const int rc = qel_test::Run(argv, nullptr, &err);
    if (rc != 0) {
        ADD_FAILURE() << "factory failed: " << err;
    }
    return rc;
}

std::string PackageFactory::Package(const std::string& name, const std::string& partNumber,
                                    const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"package",    "--pki",     dir_ / "pki", "--out",
                                     dir_ / "out", "--name",    name,         "--part-number",
                                     partNumber,   "--version", "1.0"};
    args.insert(args.end(), extra.begin(), extra.end());
    Factory(args);
    return dir_ / ("out/" + name + ".tar.gz");
}

void SelectSection(int count) {
    OVRA_Lst* lst = OVRA_Installer::GetDataObj()->get_lstObj_pointer();
    lst->Reset_Lst_Sections();
    lst->set_ObjSection_value(LST_SECTION_ALL);
    lst->set_Section_version_value(LST_SECTION_ALL);
    lst->get_ObjSection(LST_SECTION_ALL)->open_count = count;
}

}  // namespace install_test
