#include "tests/install/sequence_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "frame/ovra_persist.h"
#include "install/install_bookkeeping.h"
#include "install/installer_data.h"
#include "install/installer_result.h"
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

int MediumInstaller::DownloadPackages() {
    ++download_calls;
    if (download_result != 0) {
        return download_result;
    }
    InstallerData& d = *OVRA_Installer::GetDataObj();
    const int count = OVRA_SelectedPackageCount(&d);
    for (int i = 0; i < count; ++i) {
        if (d.revoked[i] != 0 || Obj_PersistData->pkg_copied[i] != 0 ||
            Obj_PersistData->pkg_installed[i] != 0) {
            continue;
        }
        std::error_code ec;
        std::filesystem::copy_file(d.source_path[i], d.copy_to_cache[i],
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            return LST_PKG_FILE_NOT_FOUND;
        }
        copied.push_back(i);
        Obj_PersistData->pkg_copied[i] = 1;
        EXPECT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
    }
    return 0;
}

void SelectSection(int count) {
    OVRA_Lst* lst = OVRA_Installer::GetDataObj()->get_lstObj_pointer();
    lst->Reset_Lst_Sections();
    lst->set_ObjSection_value(LST_SECTION_ALL);
    lst->set_Section_version_value(LST_SECTION_ALL);
    lst->get_ObjSection(LST_SECTION_ALL)->open_count = count;
}

}  // namespace install_test
