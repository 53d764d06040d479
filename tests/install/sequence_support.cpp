#include "tests/install/sequence_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "frame/ovra_persist.h"
#include "install/installer_result.h"
#include "install/manifest/lst_model.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/installer.h"

namespace install_test {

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
