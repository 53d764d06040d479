/*
 * Takes a stick package's version file through extraction, unsigning and parsing, and lets the
 * resulting type decide whether the package installs from the stick; a separate step then points
 * its copy path there.
 */
#include "install/usb_stick_package.h"

#include "frame/ovra_persist.h"
#include "install/install_bookkeeping.h"
#include "install/installer_data.h"
#include "install/installer_result.h"
#include "install/signed_version.h"
#include "install/version_inf.h"
#include "install/version_validation.h"
#include "platform/kxlog.h"

namespace {
constexpr const char* kTmpDir = "/tmp/";
}  // namespace

int OVRA_ReadStickVersionFile(OVRA_Installer* installer, const std::string& source,
                              OVRA_InfData& record) {
    if (!OVRA_ExtractVersionDer(source)) {
        return UNSIGN_ERROR;
    }
    std::string inf;
    // On success `inf` holds the path of the unsigned file, which the parser opens next; a nonzero
    // code goes back to the caller unchanged.
    const int unsigned_rc = OVRA_Unsign_Decrypt(OVRA_EXTRACTED_VERSION_DER, inf);
    if (unsigned_rc != 0) {
        KXLOG_ERR("Unable to unsign the version file in %s path", kTmpDir);
        return unsigned_rc;
    }
    // A return of 0 with no path still counts as a failure, so the parser is never given an empty
    // name.
    if (inf.empty()) {
        KXLOG_ERR("Unable to find version file in %s path", kTmpDir);
        return VER_UNABLE_TO_FIND_VER_FILE;
    }
    KXLOG_INFO("Unsigned file available in path %s", inf.c_str());
    const int parse_rc = OVRA_VersionParse_QPN_from_USB(installer, inf.c_str(), record);
    if (parse_rc != 0) {
        KXLOG_ERR("Error in parsing the Version File");
        return parse_rc;
    }
    KXLOG_INFO("Success in parsing the Version File");
    return 0;
}

bool OVRA_InstallsFromStick(const OVRA_InfData& record) {
    // The match is exact and case-sensitive: "map" would not qualify.
    return record.type == "Map" || record.type == "Nav_Voice";
}

void OVRA_MarkInstallFromStick(int index) {
    InstallerData* data = OVRA_Installer::GetDataObj();
    // A bad index or a missing object leaves both memory and store as they were.
    if (data == nullptr || Obj_PersistData == nullptr || index < 0 || index >= kOvraMaxPackages) {
        return;
    }
    data->copy_to_cache[index] = data->source_path[index];
    Obj_PersistData->pkg_copied[index] = 1;
    OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
    OVRA_Write_ImmPersist(PERSIST_INSTALL_SESSION);
    KXLOG_INFO("SWHOOK:: Copy path changed to %s", data->copy_to_cache[index].c_str());
}
