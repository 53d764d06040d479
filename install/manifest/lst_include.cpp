// The Include option: the less specific sections behind the selected one join it now
// or, with Transaction, are handed to the transaction writer for a later phase.
#include <string>

#include "install/manifest/lst_log.h"
#include "install/manifest/lst_model.h"
#include "install/sequence/installer.h"
#include "install/update_types.h"

namespace {

bool IncludesNow(const OVRA_Section_tag& section) {
    return section.b_Include != 0 && section.b_Transaction == 0;
}

// Excludes IncludesNow, and both are false without Include, so Transaction alone has no effect.
bool IncludesLater(const OVRA_Section_tag& section) {
    return section.b_Include != 0 && section.b_Transaction != 0;
}

// No update type's installer sets the mode of the installation.
bool InvalidMode() {
    // The null test has to come first, because the row lookup reads the mode through `data`.
    const InstallerData* data = OVRA_Installer::GetDataObj();
    return data == nullptr ||
           OVRA_UpdateTypeRowOfMode(data->get_UpdateMode_type()).installer == OVRA_INSTALLER_NONE;
}

}  // namespace

// Returns 0 only when packages joined the selected section now. The value -2 covers failures as
// well as sections that include nothing and those handed on for later, so it does not by itself
// mean an error. Precedence runs from ImageVersion over Build_No to ALL, and only sections behind
// the selected one are considered.
int OVRA_Lst::OVRA_SetIncludeOption(OVRA_Installer* installer, const std::string& path) {
    LST_TRACE();
    const OVRA_Section_tag* build =
        b_build_no != 0 ? get_ObjSection(LST_SECTION_BUILD_NO) : nullptr;
    const OVRA_Section_tag* all = b_all != 0 ? get_ObjSection(LST_SECTION_ALL) : nullptr;

    // The ALL section's own rule; `invalidModeText` differs by the branch that applies it.
    const auto applyAll = [&](const char* invalidModeText) {
        // `all` is dereferenced without a test here, so each caller checks it for null first.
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
            // Success and failure differ only in the log: either way no package joined the
            // selected section in this phase, hence the -2 below.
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
        // Build_No decides first. When it joins now, ALL is tried only after that succeeded, so
        // its packages come after those of Build_No.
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
        // Reached only when Build_No exists without Include; ALL is then judged by its own
        // options, as if Build_No were absent.
        return applyAll("Invalid update mode!)");
    }
    if (Section_version == LST_SECTION_BUILD_NO) {
        LST_INFO("The Section is of type Build Version");
        LST_INFO("Check for Include option in ALL Version");
        return all != nullptr ? applyAll("Invalid update mode type") : -2;
    }
    // With ALL selected there is no less specific section left to include.
    return -2;
}

// Appends the packages of section `type` to the selected one, with their keys and IVs. `type` must
// differ from Section_version, as it does in the calls above, or the loop would extend the section
// it is reading.
int OVRA_Lst::ovra_set_and_print_values(OVRA_Installer* installer, const int& type) {
    LST_TRACE();
    (void)installer;
    OVRA_Section_tag* selected = get_ObjSection(Section_version);
    const OVRA_Section_tag* included = get_ObjSection(type);
    if (selected == nullptr || included == nullptr) {
        LST_ERR("No section %d to append to section %d", type, Section_version);
        return -2;
    }
    // All of the section joins, or none of it: a part would install half an update.
    if (selected->open_count + included->open_count > kLstMaxPackages) {
        LST_ERR("Section %s cannot be included: %d and %d packages are more than %d",
                included->Section_name.c_str(), selected->open_count, included->open_count,
                kLstMaxPackages);
        return -2;
    }
    for (int i = 0; i < included->open_count; ++i) {
        LST_INFO("%d", selected->open_count);
        if (selected->OVRA_Append_Package(included->Item[i], included->Open[i]) == 0) {
            return -2;
        }
        // Read after the append, which has already counted the new package. Item and Open start at
        // index 0, Key and IV at 1: with three packages present, the first included one moves from
        // Item[0] and Key[1] to Item[3] and Key[4].
        const int at = selected->open_count;  // Key<n> and IV<n> live at index n
        selected->Key[at] = included->Key[i + 1];
        selected->IV[at] = included->IV[i + 1];
        LST_INFO("%d Item Parameter %s", at - 1, selected->Item[at - 1].c_str());
        LST_INFO("%d Open Parameter %s", at - 1, selected->Open[at - 1].c_str());
    }
    return 0;
}
