/*
 * Keeps the table of update types and answers lookups in it by type, by installer mode, or by
 * medium and kind. A lookup without a match gives the none row or its type, so callers get a valid
 * row and need no null check. The directive functions then take such a row, turn its name patterns
 * into real file names and join them to a folder, with the order in the row deciding which name
 * comes first.
 */
#include "install/update_types.h"

#include <cstring>

#include "frame/ovra_globals.h"
#include "frame/util/ovra_file_utils.h"

namespace {

// Unlike the two texts below it holds no %s; printf-style formatting ignores an argument passed to
// it.
constexpr const char* kStickDirectiveMissing = "install.lst or autoinstall.lst File does not Exist";
constexpr const char* kVinDirectiveMissing = "LST File is not exist in the path %s";
constexpr const char* kCacheDirectiveMissing = "LST File called %s does not Exist";

// clang-format off
constexpr std::array<OVRA_UpdateTypeRow, kOvraUpdateTypes> kRows = {{
    {OVRA_UPDATE_USB, "USB update", MEDIUM_USB, OVRA_MEDIUM_KIND_UPDATE, OVRA_MODE_USB,
     OVRA_INSTALLER_USB, "USB", OVRA_PACKAGES_FROM_STICK, OVRA_OPEN_PATH, OVRA_PROGRESS_HMI,
     OVRA_CLOUD_NONE,
     /*tellsWifi=*/false, /*startsVhm=*/true, /*consumesDirective=*/false,
     /*keepsProcessedDirective=*/false,
     /*reparsesOnMissingPackage=*/false, /*provisionsUnit=*/false,
     {"install.lst", "autoinstall.lst"}, kStickDirectiveMissing, OVRA_HMI_ERRORS_ALL},
    {OVRA_UPDATE_USB_PROVISIONING, "USB provisioning", MEDIUM_USB, OVRA_MEDIUM_KIND_PROVISIONING,
     OVRA_MODE_USB_PROVISIONING, OVRA_INSTALLER_USB, "USB", OVRA_PACKAGES_FROM_STICK,
     OVRA_OPEN_PATH, OVRA_PROGRESS_HMI, OVRA_CLOUD_NONE,
     /*tellsWifi=*/false, /*startsVhm=*/true, /*consumesDirective=*/false,
     /*keepsProcessedDirective=*/false,
     /*reparsesOnMissingPackage=*/true, /*provisionsUnit=*/true,
     {kOvraVinDirective, nullptr}, kVinDirectiveMissing, OVRA_HMI_ERRORS_ALL},
    {OVRA_UPDATE_TETHRA, "phone link", MEDIUM_TETHRA, OVRA_MEDIUM_KIND_UPDATE, OVRA_MODE_TETHRA,
     OVRA_INSTALLER_TETHRA, "phone-link", OVRA_PACKAGES_DOWNLOADED, OVRA_OPEN_PATH,
     OVRA_PROGRESS_CONSUMER, OVRA_CLOUD_THROUGH_PHONE,
     /*tellsWifi=*/false, /*startsVhm=*/false, /*consumesDirective=*/true,
     /*keepsProcessedDirective=*/false,
     /*reparsesOnMissingPackage=*/true, /*provisionsUnit=*/false,
     {"CU_BOM.lst", nullptr}, kCacheDirectiveMissing, OVRA_HMI_ERRORS_INSTALLATION_ONLY},
    // A Wi-Fi provisioning ends with the unit provisioned, as a USB provisioning
    // does: otherwise the unit would provision again at every join of the access point.
    {OVRA_UPDATE_WIFI_PROVISIONING, "Wi-Fi provisioning", MEDIUM_WIFI,
     OVRA_MEDIUM_KIND_PROVISIONING, OVRA_MODE_WIFI_PROVISIONING, OVRA_INSTALLER_WIFI, "Wi-Fi",
     OVRA_PACKAGES_DOWNLOADED, OVRA_OPEN_URL, OVRA_PROGRESS_NONE, OVRA_CLOUD_NONE,
     /*tellsWifi=*/true, /*startsVhm=*/true, /*consumesDirective=*/true,
     /*keepsProcessedDirective=*/false,
     /*reparsesOnMissingPackage=*/true, /*provisionsUnit=*/true,
     {"Prov_BOM.lst", nullptr}, kCacheDirectiveMissing, OVRA_HMI_ERRORS_INSTALLATION_ONLY},
    {OVRA_UPDATE_WIFI_CONSUMER, "Wi-Fi consumer update", MEDIUM_WIFI, OVRA_MEDIUM_KIND_UPDATE,
     OVRA_MODE_WIFI_CONSUMER, OVRA_INSTALLER_WIFI, "Wi-Fi", OVRA_PACKAGES_DOWNLOADED,
     OVRA_OPEN_URL, OVRA_PROGRESS_CONSUMER, OVRA_CLOUD_DIRECT,
     /*tellsWifi=*/true, /*startsVhm=*/true, /*consumesDirective=*/true,
     /*keepsProcessedDirective=*/true,
     /*reparsesOnMissingPackage=*/true, /*provisionsUnit=*/false,
     {"CU_BOM.lst", nullptr}, kCacheDirectiveMissing, OVRA_HMI_ERRORS_INSTALLATION_ONLY},
    {OVRA_UPDATE_NONE, "none", MEDIUM_NONE, 0, OVRA_MODE_NONE,
     OVRA_INSTALLER_NONE, "no", OVRA_PACKAGES_NONE, OVRA_OPEN_PATH, OVRA_PROGRESS_NONE,
     OVRA_CLOUD_NONE,
     /*tellsWifi=*/false, /*startsVhm=*/false, /*consumesDirective=*/false,
     /*keepsProcessedDirective=*/false,
     /*reparsesOnMissingPackage=*/false, /*provisionsUnit=*/false,
     {nullptr, nullptr}, kCacheDirectiveMissing, OVRA_HMI_ERRORS_ALL},
}};
// clang-format on

const OVRA_UpdateTypeRow& NoneRow() {
    // Relies on the none row standing last in kRows. A row added after it would become the
    // fallback of both row lookups.
    return kRows.back();
}

}  // namespace

// The reference points into the static table, so it stays valid for the whole run and may be kept.
const OVRA_UpdateTypeRow& OVRA_UpdateTypeRowOf(uint32_t type) {
    for (const OVRA_UpdateTypeRow& row : kRows) {
        if (row.type == type) {
            return row;
        }
    }
    return NoneRow();
}

// The first match wins, so two rows that share a mode would hide the later one.
const OVRA_UpdateTypeRow& OVRA_UpdateTypeRowOfMode(uint32_t mode) {
    for (const OVRA_UpdateTypeRow& row : kRows) {
        if (row.mode == mode) {
            return row;
        }
    }
    return NoneRow();
}

uint32_t OVRA_UpdateTypeOf(uint32_t medium, uint32_t kind) {
    for (const OVRA_UpdateTypeRow& row : kRows) {
        // Medium and kind must both match: the phone link has an update row only, so MEDIUM_TETHRA
        // with the provisioning kind ends in OVRA_UPDATE_NONE.
        if (row.medium == medium && row.kind == kind && row.installer != OVRA_INSTALLER_NONE) {
            return row.type;
        }
    }
    return OVRA_UPDATE_NONE;
}

const std::array<OVRA_UpdateTypeRow, kOvraUpdateTypes>& OVRA_UpdateTypeRows() {
    return kRows;
}

std::vector<std::string> OVRA_DirectiveNames(const OVRA_UpdateTypeRow& row) {
    std::vector<std::string> names;
    for (const char* name : row.directives) {
        // A row with a single directive fills its second place with null.
        if (name == nullptr) {
            continue;
        }
        // Compares the text, not the pointer, so the placeholder is recognised wherever its string
        // is stored.
        if (std::strcmp(name, kOvraVinDirective) != 0) {
            names.emplace_back(name);
            continue;
        }
        // strnlen stops at the end of the array, so a VIN that fills it without a terminator is
        // not read past. An empty VIN adds no name; otherwise the bare ".lst" would be looked for.
        const std::string vin(vindata, strnlen(vindata, sizeof(vindata)));
        if (!vin.empty()) {
            names.push_back(vin + ".lst");
        }
    }
    return names;
}

// Names are tried in row order, so a stick with both files gives install.lst rather than
// autoinstall.lst. The folder and name are joined without a separator.
std::string OVRA_FindDirectiveIn(const OVRA_UpdateTypeRow& row, const std::string& dir) {
    for (const std::string& name : OVRA_DirectiveNames(row)) {
        const std::string path = dir + name;
        if (OVRA_IsFilePresent(path.c_str()) == 0) {
            return path;
        }
    }
    return std::string();
}

// Does not look at the disk. For a USB update it names install.lst even though autoinstall.lst is
// accepted too, and with no VIN known a USB provisioning gets just the folder.
std::string OVRA_DirectivePathIn(const OVRA_UpdateTypeRow& row, const std::string& dir) {
    const std::vector<std::string> names = OVRA_DirectiveNames(row);
    return names.empty() ? dir : dir + names.front();
}
