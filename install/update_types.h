// The update types and what differs between them: one row per type, read by
// every step of the installation engine and by the update manager wherever the
// type decides what happens. A new medium is an installer of its own (beside
// install/usb/) and its rows here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/ovra_medium_info.h"
#include "frame/ovra_records.h"

// The InstallerManager's slot of the installer that serves a type.
enum OVRA_InstallerSlot : uint8_t {
    OVRA_INSTALLER_USB = 0,
    OVRA_INSTALLER_WIFI = 1,
    OVRA_INSTALLER_TETHRA = 2,
    OVRA_INSTALLER_NONE = 3,  // no installer serves the type
};
inline constexpr int kOvraInstallerSlots = 3;

// Where the packages come from and where they wait for their installation.
enum OVRA_PackageRoute : uint8_t {
    // Read on the stick (the Open value after its first "/" names the package) and
    // copied straight into the install cache; maps and navigation voice stay there.
    OVRA_PACKAGES_FROM_STICK,
    // Received into the cache (the Open value after its last "/" names the package)
    // and moved into the install cache before the version validation.
    OVRA_PACKAGES_DOWNLOADED,
    OVRA_PACKAGES_NONE,
};

// What a manifest's Open value names.
enum OVRA_OpenValueKind : uint8_t {
    OVRA_OPEN_PATH,  // a path relative to the medium's root
    OVRA_OPEN_URL,   // a download URL (http or https, a query allowed)
};

// How the installation of the packages is shown.
enum OVRA_ProgressKind : uint8_t {
    OVRA_PROGRESS_HMI,       // 182 for each package and 180 at the end, unless silent
    OVRA_PROGRESS_CONSUMER,  // the consumer-update progress (209), 50 to 100 per cent
    OVRA_PROGRESS_NONE,
};

// The update's status messages to the cloud.
enum OVRA_CloudLink : uint8_t {
    OVRA_CLOUD_NONE,
    // Through the phone: the milestones (parse failure, version file missing, all
    // packages received, installed, failed), and the vehicle log is posted again
    // after the installation.
    OVRA_CLOUD_THROUGH_PHONE,
    // Straight to the cloud: the milestones and the vehicle log, the start of each
    // download and each package's installation progress; the cloud's working files
    // in the cache go before the toggles.
    OVRA_CLOUD_DIRECT,
};

// The installer error texts that the HMI shows for a failure.
enum OVRA_HmiErrorTexts : uint8_t {
    OVRA_HMI_ERRORS_ALL,
    OVRA_HMI_ERRORS_INSTALLATION_ONLY,  // "INSTL_ERR01" and "INSTL_ERR02"
};

// Stands for the directive named by the VIN: the VIN followed by ".lst".
inline constexpr const char* kOvraVinDirective = "<VIN>.lst";

struct OVRA_UpdateTypeRow {
    uint32_t type;  // OVRA_UpdateType
    const char* name;
    uint32_t medium;  // OVRA_MediumType
    uint32_t kind;    // OVRA_MEDIUM_KIND_UPDATE or OVRA_MEDIUM_KIND_PROVISIONING; 0 for none
    uint32_t mode;    // OVRA_UpdateMode that the installer's Initialize sets
    OVRA_InstallerSlot installer;
    const char* installerName;  // in the log
    OVRA_PackageRoute packages;
    OVRA_OpenValueKind openValues;
    OVRA_ProgressKind progress;
    OVRA_CloudLink cloud;
    bool tellsWifi;  // 8213 or 8214 to "WIFI_MID" after each installed or failed package
    bool startsVhm;  // before the copy and a resumed installation, unless one utility only
    // The directive in the cache is consumed by a successful installation.
    bool consumesDirective;
    // ...and kept as its ".old" copy, so that the same directive offered again is
    // known as processed (1810) and nothing is downloaded.
    bool keepsProcessedDirective;
    // A package missing from the medium sends the next request back to the manifest.
    bool reparsesOnMissingPackage;
    // The installation marks the unit provisioned at its end (and clears the
    // provisioning trouble codes); a missing package and a failed installation set
    // trouble codes (6, 4).
    bool provisionsUnit;
    // The directive's file names, looked for in this order (kOvraVinDirective for the VIN's).
    std::array<const char*, 2> directives;
    // Logged when the medium holds no directive; its one %s is the path looked for.
    const char* missingDirectiveText;
    OVRA_HmiErrorTexts hmiErrors;
};

// The row of `type`; the row of OVRA_UPDATE_NONE for a type without one (such as 2).
const OVRA_UpdateTypeRow& OVRA_UpdateTypeRowOf(uint32_t type);
// The row whose installer sets `mode`; the row of OVRA_UPDATE_NONE when none does.
const OVRA_UpdateTypeRow& OVRA_UpdateTypeRowOfMode(uint32_t mode);
// The update type of `medium` and `kind`; OVRA_UPDATE_NONE when there is none.
uint32_t OVRA_UpdateTypeOf(uint32_t medium, uint32_t kind);
// Every row, the none row last.
inline constexpr int kOvraUpdateTypes = 6;
const std::array<OVRA_UpdateTypeRow, kOvraUpdateTypes>& OVRA_UpdateTypeRows();

// The directive's file names of a row, the VIN's filled in (left out while no VIN is known).
std::vector<std::string> OVRA_DirectiveNames(const OVRA_UpdateTypeRow& row);
// The first of them that exists in `dir` (ending in "/"), as a path; empty when none does.
std::string OVRA_FindDirectiveIn(const OVRA_UpdateTypeRow& row, const std::string& dir);
// `dir` followed by the first of them: the path that the missing-directive text names.
std::string OVRA_DirectivePathIn(const OVRA_UpdateTypeRow& row, const std::string& dir);
