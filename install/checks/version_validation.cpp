/*
 * Reads and validates the version file of each selected package before the installation goes on.
 * OVRA_Version_Validate walks through the packages and sets version_index; OVRA_GetVerInfo_QPN
 * then extracts, unwraps and parses the version file of that package and keeps its text in the
 * record. The extracted files have fixed names, so packages must be handled one after another.
 * Progress is kept in Obj_PersistData and stored as it changes. The first package that fails ends
 * the walk, and ovra_instlprocess_valdiate_version then resets the progress flags and removes the
 * cached packages.
 */
#include "install/checks/version_validation.h"

#include <string>

#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "install/archive/archive_extract.h"
#include "install/checks/ovra_revoke.h"
#include "install/checks/signed_version.h"
#include "install/checks/version_check.h"
#include "install/checks/version_inf.h"
#include "install/installer_result.h"
#include "install/manifest/package_paths.h"
#include "install/sequence/cloud_status.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/installer.h"
#include "install/sequence/sequence_records.h"
#include "platform/kxlog.h"
#include "platform/read_file.h"

namespace {

constexpr const char* kVersionDerMember = "Version.der";
constexpr const char* kTmpDir = "/tmp/";

// A directory that can't be created is only logged; validation goes on.
void MakeRecordDir(const char* dir) {
    if (OVRA_CreateDir(dir, OVRA_DIR_MODE) == 0) {
        KXLOG_INFO("directory %s is validated", dir);
    } else {
        KXLOG_ERR("Directory %s can't be created", dir);
    }
}

// Decides which packages the cleanup after a failure may delete; a path under either cache
// directory counts.
bool IsInCache(const std::string& path) {
    return OVRA_IsPathUnder(OVRA_CACHE_DIR, path) || OVRA_IsPathUnder(OVRA_INSTALL_CACHE_DIR, path);
}

}  // namespace

bool OVRA_ExtractVersionDer(const std::string& archive) {
    // Both names are shared by all packages. Without this removal, a failed extraction would leave
    // the previous package's files to be taken for this one's.
    OVRA_Remove_SingleFile(OVRA_EXTRACTED_VERSION_DER);
    OVRA_Remove_SingleFile(OVRA_EXTRACTED_VERSION_INF);
    // The first read of a package passes the archive gate like every extraction.
    if (OVRA_Untar_Member(archive, kTmpDir, kVersionDerMember, OVRA_VERSION_FILE_MAX_BYTES) == 0) {
        KXLOG_INFO("Success in extracting the Version.der from pkg %s", archive.c_str());
        return true;
    }
    KXLOG_ERR("Unable to extract the Version.der from pkg %s", archive.c_str());
    return false;
}

// Returns the first non-zero code of the unwrap or of `parse` unchanged. `inf` is cleared first,
// so it can't carry a path from an earlier call.
int OVRA_UnwrapVersionFile(OVRA_Installer* installer, OVRA_VersionParser parse,
                           OVRA_InfData& record, std::string& inf) {
    inf.clear();
    const int unsigned_rc = OVRA_Unsign_Decrypt(OVRA_EXTRACTED_VERSION_DER, inf);
    if (unsigned_rc != 0) {
        KXLOG_ERR("Unable to unsign the version file in %s path", kTmpDir);
        return unsigned_rc;
    }
    // Covers an unwrap that returned 0 without naming a file; the cloud is told only for update
    // types that report to it.
    if (inf.empty()) {
        const InstallerData* data = OVRA_Installer::GetDataObj();
        if (data != nullptr && OVRA_ReportsToCloud(data->get_Update_type())) {
            OVRA_ReportToCloud(installer, OVRA_CLOUD_STATUS_NO_VERSION_FILE);
        }
        KXLOG_ERR("Unable to find version file in %s path", kTmpDir);
        return VER_UNABLE_TO_FIND_VER_FILE;
    }
    KXLOG_INFO("Unsigned file available in path %s", inf.c_str());
    const int parse_rc = parse(installer, inf.c_str(), record);
    if (parse_rc != 0) {
        KXLOG_ERR("Error in parsing the Version File");
        return parse_rc;
    }
    KXLOG_INFO("Success in parsing the Version File");
    return 0;
}

int OVRA_GetVerInfo_QPN(OVRA_Installer* installer) {
    InstallerData* data = OVRA_Installer::GetDataObj();
    // version_index must be within the package arrays and its record already created, as
    // OVRA_Version_Validate does before the call.
    if (data == nullptr || data->version_index >= static_cast<uint32_t>(kOvraMaxPackages) ||
        data->version_info[data->version_index] == nullptr) {
        return OVRA_ERROR;
    }
    const uint32_t i = data->version_index;
    OVRA_InfData& record = *data->version_info[i];
    // The result needs no test here: after a failed extraction no Version.der is left, and the
    // unwrap below reports the missing file.
    OVRA_ExtractVersionDer(data->copy_to_cache[i]);

    KXLOG_INFO("File to be decrypted = %s", OVRA_EXTRACTED_VERSION_DER);
    std::string inf;
    const int rc = OVRA_UnwrapVersionFile(installer, OVRA_VersionParse_QPN, record, inf);
    if (rc != 0) {
        return rc;
    }
    // The part number names the version record, so a package without one can't be filed.
    if (record.part_number.empty()) {
        KXLOG_ERR("QPN Parameter is NULL");
        return VER_QPN_EMPTY;
    }
    MakeRecordDir(OVRA_VERSION_DIR);
    MakeRecordDir(OVRA_PENDING_DIR);
    // Part number "AB12" gives "AB12_Version.inf".
    record.version_file_name = record.part_number + OVRA_VERSION_INF_SUFFIX;
    KXLOG_INFO("Target Version File Name %s", record.version_file_name.c_str());
    // The name becomes a path in the record directories.
    if (!OVRA_IsPlainFileName(record.version_file_name)) {
        KXLOG_ERR("QPN Parameter %s can't name a version file", record.part_number.c_str());
        return VER_QPN_EMPTY;
    }
    // The text is taken into memory here because OVRA_SetVerInfo_QPN later files it from
    // verified_text and refuses an empty one. The file is then removed whether or not the read
    // succeeded.
    const bool read = qel::ReadRegularFile(inf.c_str(), kOvraInfMaxFileBytes, record.verified_text);
    OVRA_Remove_SingleFile(inf.c_str());
    if (!read) {
        KXLOG_ERR("Unable to read %s", inf.c_str());
        return VER_UNABLE_TO_FIND_VER_FILE;
    }
    return 0;
}

int OVRA_Version_Validate(OVRA_Installer* installer) {
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (data == nullptr || Obj_PersistData == nullptr) {
        return OVRA_ERROR;
    }
    const int count = OVRA_SelectedPackageCount(data);
    // Stays the result when no package is selected, so an empty selection fails.
    int result = OVRA_ERROR;
    for (int i = 0; i < count; ++i) {
        StartTimer(data->timing.get());
        // The parser expects a fresh record, so one left from an earlier run is replaced; deleting
        // a null pointer does nothing.
        delete data->version_info[i];
        data->version_info[i] = new OVRA_InfData();
        if (Obj_PersistData->pkg_installed[i] != 0) {
            KXLOG_INFO("SWHOOK:: Installation already done for Pkg %s \n",
                       data->packagename[i].c_str());
            // Needed when the last package is already installed. With two packages both installed,
            // the first only continues and the second sets 0 here; without this the result would
            // still be OVRA_ERROR.
            if (i == count - 1) {
                result = 0;
                break;
            }
            continue;
        }
        // Must be set before the call below, which finds its package and record through this
        // index.
        data->version_index = static_cast<uint32_t>(i);
        KXLOG_INFO("count value %d", i);
        const int rc = OVRA_GetVerInfo_QPN(installer);
        // Tested before rc: while an activation is pending, a cloud update gets this code even
        // when its version file could not be unwrapped, because the empty type of the fresh record
        // is no utility.
        if (OVRA_ReportsToCloud(data->get_Update_type()) && OVRA_Installer::ActivationPending() &&
            Is_UtilityType(*data->version_info[i]) == 0) {
            KXLOG_ERR(
                "Current BOM file contains image package and activation is pending. Hence this "
                "BOM will not be processed.");
            return LST_DIRECTIVE_ALREADY_PROCESSED;
        }
        if (rc != 0) {
            KXLOG_ERR("SWHOOK:: Version Info is not obtained");
            // The package counts as not copied from here on. The detailed code in rc is not passed
            // on; the caller sees OVRA_ERROR.
            Obj_PersistData->pkg_copied[i] = 0;
            OVRA_StoreRecord(PERSIST_SW_UPDATE);
            return OVRA_ERROR;
        }
        KXLOG_INFO("SWHOOK:: Version Info is obtained");
        // Comes after the rc test because it needs the part number that was just parsed.
        if (OVRA_IsPartNumberRevoked(installer, data->version_info[i]->part_number)) {
            KXLOG_ERR("SWHOOK::  %s is revoked, not installed", data->packagename[i].c_str());
            return PKG_REVOKED;
        }
        data->version_read[i] = 1;
        // Set and stored package by package, so the progress of earlier packages is already
        // recorded when a later one fails.
        Obj_PersistData->pkg_validated[i] = 1;
        OVRA_StoreRecord(PERSIST_SW_UPDATE);
        OVRA_StoreRecord(PERSIST_INSTALL_SESSION);
        // The timer started at the top of the loop; packages that were skipped or failed get no
        // time recorded.
        StopTimer(data->timing.get());
        data->timing->version_file_time[i] = OVRA_Time_diff(data->timing.get());
        KXLOG_INFO("SWHOOK:: Time taken for obtaining the version info %lf",
                   data->timing->version_file_time[i]);
        result = 0;
    }
    return result;
}

int ovra_instlprocess_valdiate_version(OVRA_Installer* installer) {
    const int rc = OVRA_Version_Validate(installer);
    if (Obj_PersistData == nullptr) {
        // Without the persistent data the step can't record success, so it never returns 0 here.
        return rc != 0 ? rc : OVRA_ERROR;
    }
    if (rc == 0) {
        KXLOG_INFO("SWHOOK:: Version Validation is successful");
        Obj_PersistData->Version_Validation_Flag = 1;
        OVRA_StoreRecord(PERSIST_SW_UPDATE);
        return 0;
    }
    KXLOG_ERR("SWHOOK:: Version Validation is Unsuccessful");
    // Stored before the files are removed below, so the saved state does not claim cached copies
    // that are already gone.
    Obj_PersistData->Copy_to_cache_flag = 0;
    OVRA_StoreRecord(PERSIST_SW_UPDATE);
    InstallerData* data = OVRA_Installer::GetDataObj();
    // An open transaction session is given up as a whole: the LST parse and validation flags go
    // back to 0 with it.
    if (get_Transaction_flag(ObjTrans_session) != 0) {
        OVRA_ResetTransactionSession();
        Obj_PersistData->LST_Parse = 0;
        Obj_PersistData->LST_Validation = 0;
        OVRA_StoreRecord(PERSIST_SW_UPDATE);
    }
    const int count = OVRA_SelectedPackageCount(data);
    // Runs over all selected packages, so one refused package also removes the cached copies of
    // those that passed.
    for (int i = 0; i < count; ++i) {
        const std::string& path = data->copy_to_cache[i];
        // Map and navigation-voice packages are read from the stick in place:
        // only the caches' own copies are removed.
        if (!IsInCache(path)) {
            KXLOG_INFO("Package %s at %s is not in the cache; kept", data->packagename[i].c_str(),
                       path.c_str());
            continue;
        }
        KXLOG_INFO("Removing package %s from %s\n", data->packagename[i].c_str(), path.c_str());
        OVRA_Remove_Files(path.c_str());
    }
    // The code of the validation is returned, whatever the cleanup did.
    return rc;
}
