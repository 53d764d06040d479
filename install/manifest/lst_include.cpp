// The Include option: the less specific sections behind the selected one join it now
// or, with Transaction, are handed to the transaction writer for a later phase.
#include <string>

#include "install/manifest/lst_log.h"
#include "install/manifest/lst_model.h"
#include "install/sequence/installer_data.h"

namespace {

bool IncludesNow(const OVRA_Section_tag& section) {
    return section.b_Include != 0 && section.b_Transaction == 0;
}

bool IncludesLater(const OVRA_Section_tag& section) {
    return section.b_Include != 0 && section.b_Transaction != 0;
}

bool InvalidMode() {
    const InstallerData* data = OVRA_Installer::GetDataObj();
    return data == nullptr || data->get_UpdateMode_type() == OVRA_MODE_NONE;
}

}  // namespace

int OVRA_Lst::OVRA_SetIncludeOption(OVRA_Installer* installer, const std::string& path) {
    LST_TRACE();
    const OVRA_Section_tag* build =
        b_build_no != 0 ? get_ObjSection(LST_SECTION_BUILD_NO) : nullptr;
    const OVRA_Section_tag* all = b_all != 0 ? get_ObjSection(LST_SECTION_ALL) : nullptr;

    // The ALL section's own rule; `invalidModeText` differs by the branch that applies it.
    const auto applyAll = [&](const char* invalidModeText) {
        LST_INFO("The ALL Version Section exists");
        if (IncludesNow(*all)) {
            return ovra_set_and_print_values(installer, LST_SECTION_ALL);
        }
        if (IncludesLater(*all)) {
            LST_INFO("Transaction option is set in ALL Version Section");
            if (InvalidMode()) {
                LST_ERR("%s", invalidModeText);
                return -2;
            }
            if (OVRA_SetTransactionOption(installer, LST_SECTION_ALL, path) == 0) {
                LST_INFO("Transaction option is handled");
            } else {
                LST_ERR("Error in handling the transaction option");
            }
            return -2;
        }
        LST_INFO("Include option is not set in All Version Section");
        return -2;
    };

    if (Section_version == LST_SECTION_IMAGE_VERSION) {
        LST_INFO("The Section is of type Image Version");
        LST_INFO("Check for Include option in Build Version and ALL Version");
        if (build == nullptr) {
            return all != nullptr ? applyAll("Invalid update mode type!") : -2;
        }
        LST_INFO("The Build Version Section exists");
        if (IncludesNow(*build)) {
            int result = ovra_set_and_print_values(installer, LST_SECTION_BUILD_NO);
            if (all != nullptr) {
                LST_INFO("The ALL Version Section exists");
                if (result == 0 && IncludesNow(*all)) {
                    result = ovra_set_and_print_values(installer, LST_SECTION_ALL);
                }
            }
            return result;
        }
        if (IncludesLater(*build)) {
            LST_INFO("Transaction option is set in Build Version Section");
            if (InvalidMode()) {
                LST_ERR("Invalid update Mode type!");
                return -2;
            }
            if (OVRA_SetTransactionOption(installer, LST_SECTION_BUILD_NO, path) == 0) {
                LST_INFO("Transaction option is handled");
            } else {
                LST_ERR("Error in handling the transaction option");
            }
            return -2;
        }
        if (all == nullptr) {
            LST_INFO("Include option is not set in Build Version Section");
            return -2;
        }
        return applyAll("Invalid update mode!)");
    }
    if (Section_version == LST_SECTION_BUILD_NO) {
        LST_INFO("The Section is of type Build Version");
        LST_INFO("Check for Include option in ALL Version");
        return all != nullptr ? applyAll("Invalid update mode type") : -2;
    }
    return -2;
}
