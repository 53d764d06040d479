/*
 * Merges two revoke files into one list of names and matches packages against it. OVRA_Revoke
 * marks the packages of the selected section by file name, writing one flag per package into the
 * shared installation record, while OVRA_IsPartNumberRevoked looks up a part number and changes
 * nothing. Both read the files anew on each call, so no list is kept between calls.
 */
#include "install/checks/ovra_revoke.h"

#include <algorithm>
#include <fstream>

#include "frame/util/ovra_file_utils.h"
#include "install/log_scope.h"
#include "install/manifest/lst_text.h"
#include "install/sequence/installer.h"
#include "platform/kxlog.h"

namespace {

// Length of the ".tar.gz" ending a revoke file leaves out of a package's name.
constexpr size_t kArchiveEndingLength = 7;

// The name a revoke file uses for a package; a name too short to carry the ending is
// compared whole.
std::string RevokeName(const std::string& packageName) {
    // The ending is cut by length without looking at its characters: "abc.tar.gz" becomes "abc". A
    // name of exactly seven characters stays whole, as cutting it would leave nothing to compare.
    return packageName.size() > kArchiveEndingLength
               ? packageName.substr(0, packageName.size() - kArchiveEndingLength)
               : packageName;
}

}  // namespace

void OVRA_ParseRevokeList(OVRA_Installer* installer, std::vector<std::string>& list,
                          const char* path) {
    OVRA_LOG_SCOPE();
    (void)installer;
    // A missing file is a normal state: it is logged as information and the list keeps what it
    // already holds.
    if (path == nullptr || OVRA_IsFilePresent(path) != 0) {
        KXLOG_INFO("File %s does not exists", path != nullptr ? path : "");
        return;
    }
    std::ifstream file(path);
    if (!file.is_open()) {
        KXLOG_ERR("Failed to open given file %s", path);
        return;
    }
    KXLOG_INFO("Revoke file name = %s is opened for processing", path);
    std::string line;
    while (std::getline(file, line)) {
        const std::string name = OVRA_IsWhiteSpace(line);
        KXLOG_INFO("Name picked from Revoke file[%s] = %s", path, name.c_str());
        // The search covers names from an earlier file too, since both calls in
        // OVRA_ReadRevokeLists fill the same list. Blank entries are dropped here, so the list
        // never gains an empty name from this function.
        if (!name.empty() && std::find(list.begin(), list.end(), name) == list.end()) {
            list.push_back(name);
        }
    }
}

std::vector<std::string> OVRA_ReadRevokeLists(OVRA_Installer* installer) {
    std::vector<std::string> list;
    OVRA_ParseRevokeList(installer, list, OVRA_REVOKE_FILE_SYSTEM);
    OVRA_ParseRevokeList(installer, list, OVRA_REVOKE_FILE_DATA);
    return list;
}

bool OVRA_IsPartNumberRevoked(OVRA_Installer* installer, const std::string& partNumber) {
    const std::vector<std::string> list = OVRA_ReadRevokeLists(installer);
    // An empty part number counts as not revoked. The match is exact, including case.
    const bool revoked =
        !partNumber.empty() && std::find(list.begin(), list.end(), partNumber) != list.end();
    if (revoked) {
        KXLOG_ERR("SWHOOK:: Part number %s is revoked", partNumber.c_str());
    }
    return revoked;
}

int OVRA_Revoke(OVRA_Installer* installer) {
    OVRA_LOG_SCOPE();
    const std::vector<std::string> list = OVRA_ReadRevokeLists(installer);
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (data == nullptr) {
        KXLOG_ERR("l_InstallerDataObj pointer is null");
        return 0;
    }
    // The flags are cleared before the test for an empty list, so marks from an earlier run vanish
    // even when neither file names anything now.
    data->revoked.fill(0);
    if (list.empty()) {
        KXLOG_INFO("There is no revoked file, installation is continued");
        return 0;
    }
    const OVRA_Lst* lst = data->get_lstObj_pointer();
    const OVRA_Section_tag* section =
        lst != nullptr ? lst->get_ObjSection(lst->get_Section_version_value()) : nullptr;
    // Without a section nothing is checked. Otherwise the manifest's count is capped at
    // kOvraMaxPackages, which keeps the index in bounds for the record's arrays.
    const int count = section == nullptr ? 0 : std::min(section->open_count, kOvraMaxPackages);
    for (int i = 0; i < count; ++i) {
        // The same index i addresses the package's name and its flag, so the two arrays must stay
        // in step.
        const std::string name = RevokeName(data->packagename[i]);
        if (std::find(list.begin(), list.end(), name) != list.end()) {
            data->revoked[i] = 1;
            KXLOG_INFO("%s is present in the revoke file", name.c_str());
        } else {
            KXLOG_INFO("%s is not present in the revoke file", name.c_str());
        }
    }
    return 0;
}
