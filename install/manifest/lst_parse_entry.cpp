/*
 * Brings an installation from a manifest path to a checked, selected section, and undoes the file
 * changes of a failed transaction phase. OVRA_ParseLSTFile gets the path and hands it to
 * ParseManifestfile, which resets the shared manifest object, parses, selects a section, applies
 * its Include option, builds the package paths and compares ESN and VIN. That order matters,
 * because the later steps read the section through the selected number. The roll-back works from
 * the persisted session path instead and needs no parsed manifest.
 */
#include "install/manifest/lst_parse_entry.h"

#include <cstring>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_prov_flags.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "install/installer_result.h"
#include "install/manifest/lst_log.h"
#include "install/manifest/lst_package_paths.h"
#include "install/manifest/lst_transaction_names.h"
#include "install/sequence/installer.h"

namespace {

// The most specific section present governs the installation; -1 when none does.
int SelectSection(const OVRA_Lst& lst) {
    // The flag and the slot are both tested, so the caller may use the returned section without a
    // null check. The order of the tests is the priority: a manifest with a Build_No and an ALL
    // section installs Build_No. Major_No and Minor_No sections are read but not selected here.
    if (lst.get_b_img_version() != 0 && lst.get_ObjSection(LST_SECTION_IMAGE_VERSION) != nullptr) {
        LST_INFO("The Section is of Image type");
        return LST_SECTION_IMAGE_VERSION;
    }
    if (lst.get_b_build_no() != 0 && lst.get_ObjSection(LST_SECTION_BUILD_NO) != nullptr) {
        LST_INFO("The Section is of Build type");
        return LST_SECTION_BUILD_NO;
    }
    if (lst.get_b_all() != 0 && lst.get_ObjSection(LST_SECTION_ALL) != nullptr) {
        LST_INFO("The Section is of ALL type");
        return LST_SECTION_ALL;
    }
    return -1;
}

std::string VinText() {
    // The length is bounded because vindata may fill its array without a terminating NUL.
    return std::string(vindata, strnlen(vindata, sizeof(vindata)));
}

}  // namespace

int OVRA_ParseLSTFile(OVRA_Installer* installer) {
    LST_TRACE();
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (installer == nullptr || data == nullptr) {
        LST_ERR("Installer or installation record missing");
        return OVRA_ERROR;
    }
    std::string path;
    int result = installer->ManifestfilePath(path);
    if (result != 0) {
        LST_ERR(" set Manifest file Path failed");
        return result;
    }
    result = ParseManifestfile(installer, path);
    if (result != 0) {
        LST_ERR(" Parse Manifest file failed");
        return result;
    }
    LST_INFO("parsed Manifest file successfully");
    // A zero result means that ParseManifestfile found the manifest object, so lst is not null
    // here.
    const OVRA_Lst* lst = data->get_lstObj_pointer();
    const OVRA_Section_tag* section = lst->get_ObjSection(lst->get_Section_version_value());
    if (section != nullptr && section->b_SilentInstall != 0) {
        data->set_silent_option(1);
        LST_INFO("Silent Option is set in Installer");
    }
    return 0;
}

int ParseManifestfile(OVRA_Installer* installer, const std::string& path) {
    LST_TRACE();
    InstallerData* data = OVRA_Installer::GetDataObj();
    OVRA_Lst* lst = data != nullptr ? data->get_lstObj_pointer() : nullptr;
    if (lst == nullptr) {
        LST_ERR("No manifest object to parse into");
        return OVRA_ERROR;
    }
    // Sections of an earlier parse must not mix with this manifest's.
    lst->Reset_Lst_Sections();
    // A stick's manifest names paths on the stick; a downloaded one, URLs.
    lst->open_rule = OVRA_UpdateTypeRowOf(data->get_Update_type()).openValues == OVRA_OPEN_URL
                         ? OVRA_LstOpenRule::kUrl
                         : OVRA_LstOpenRule::kPath;
    int result = lst->OVRA_ParseAllSections(path);
    if (result != 0) {
        LST_ERR("Error in Parsing the LST file");
        return result;
    }
    const int selected = SelectSection(*lst);
    if (selected < 0) {
        LST_ERR("No appropriate Section Definition is found in the LST File");
        return LST_ERR_NO_APPROPRIATE_SECTION;
    }
    // This has to come before the two calls below: the Include option appends to the selected
    // section, and OVRA_ManipulateStrings looks it up by this number.
    lst->set_Section_version_value(selected);
    // A nonzero result is no parse failure, as it also covers a manifest with nothing to include.
    if (lst->OVRA_SetIncludeOption(installer, path) == 0) {
        LST_INFO("The Include option is set and appended to the preferred section");
    }
    const OVRA_Section_tag* section = lst->get_ObjSection(selected);
    if (section->b_SilentInstall == 0) {
        LST_INFO("Silent Option not set");
        LST_INFO("HMI not supported for R3 Release");
    }
    if (section->b_Open1 == 0) {
        LST_ERR("Open1 Parameter is not found in the LST File");
        return LST_ERR_NO_OPEN1_PARAM;
    }
    result = 0;
    // Paths are built after the Include step so that appended packages get theirs too. From here
    // on a failure is noted in result and the checks go on; with a refused path and a wrong VIN
    // the caller gets VER_VIN_MISMATCH.
    const int built = OVRA_ManipulateStrings(installer);
    if (section->b_malicious_open != 0 || built != LST_OK) {
        LST_ERR("Open Parameter contains malicious character");
        result = LST_ERR_MALICIOUS_CHAR;
    }
    const std::string esn = OVRA_Get_ESN_DPS();
    // An empty ESN in the section fits any unit; a filled one must be equal to the unit's.
    if (!section->ESN.empty() && section->ESN != esn) {
        LST_ERR("ESN does not match");
        result = VER_ESN_MISMATCH;
    } else {
        LST_INFO("ESN is same or not specified");
    }
    if (!section->VIN.empty() && section->VIN != VinText()) {
        LST_ERR("VIN does not match");
        result = VER_VIN_MISMATCH;
    } else {
        LST_INFO("VIN is same or not specified");
    }
    LST_INFO("End of the Function  Returning %d .. -", result);
    return result;
}

void ovra_handle_install_failure_if_trans() {
    LST_TRACE();
    const std::string cache = OVRA_CACHE_DIR;
    const std::string directive =
        ObjInstall_session != nullptr
            ? std::string(ObjInstall_session->path,
                          strnlen(ObjInstall_session->path, sizeof(ObjInstall_session->path)))
            : std::string();
    // Only the copy the transaction writer made stands for the manifest: the persisted
    // directive, an ".old" file directly in the cache.
    const bool isWriterCopy = OVRA_EndsWithOld(directive) &&
                              directive.compare(0, cache.size(), cache) == 0 &&
                              directive.find('/', cache.size()) == std::string::npos &&
                              OVRA_IsFilePresent(directive.c_str()) == 0;
    // OVRA_IsFilePresent answers 0 for a file that exists. A path in a subfolder of the cache
    // fails the test for a further "/", and without a session record the directive is empty and
    // fails as well.
    if (!isWriterCopy) {
        LST_INFO(
            ".lst.old file does not exists. This may not be a transaction operation! persisted "
            "directive file=%s",
            directive.c_str());
        return;
    }
    // The pattern "*.lst" does not match a name ending in ".lst.old", so the copy needed for the
    // restore survives. The shell has to expand the patterns, which is why they stand unquoted.
    const std::string command = "rm -f " + cache + "*.lst " + cache + "*.lst.trans";
    if (OVRA_ExecuteShellCommand(command.c_str()) == 0) {
        LST_INFO("Removed lst and trans files from %s", cache.c_str());
    } else {
        LST_ERR("Unable to remove lst and trans files from %s", cache.c_str());
    }
    const std::string manifest = OVRA_ManifestOfOldCopy(directive);
    // The writer's own transaction file, whatever the manifest is called.
    const std::string transName = OVRA_TransFileName(manifest);
    if (OVRA_IsFilePresent(transName.c_str()) == 0) {
        OVRA_Remove_SingleFile(transName.c_str());
    }
    // The rename must follow the removal above: a manifest restored earlier would match "*.lst"
    // and be deleted with the others.
    if (OVRA_RenameFile(directive.c_str(), manifest.c_str()) != 0) {
        LST_ERR("Failed to rename from %s to %s", directive.c_str(), manifest.c_str());
        return;
    }
    LST_INFO("Successfully renamed from %s to %s", directive.c_str(), manifest.c_str());
    // The session path changes after a successful rename, so on failure it still names the ".old"
    // copy.
    OVRA_SetSessionPath(ObjInstall_session->path, sizeof(ObjInstall_session->path), manifest);
}
