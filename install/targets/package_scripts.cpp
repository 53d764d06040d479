/*
 * Runs the scripts that packages bring along, for image packages through ExecuteScript alone and
 * for utility packages through a full pass of checks, extraction to /tmp/ and execution. A
 * pre-processing and a post-processing pass each walk the selected section and hand suitable
 * packages to OVRA_Process_Utility. The passes are linked by shared state: processing clears the
 * utility flag, and a successful script sets timing->installed, by which the post pass recognises
 * packages whose pre-script ran. The pre pass therefore has to come first in the same run. An
 * archive stays in the cache until its last script has succeeded.
 */
#include "install/targets/package_scripts.h"

#include <string>

#include "frame/ovra_persist.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "install/archive/archive_extract.h"
#include "install/archive/archive_members.h"
#include "install/archive/extract_dirs.h"
#include "install/checks/listed_files.h"
#include "install/checks/package_hash.h"
#include "install/checks/version_check.h"
#include "install/checks/version_inf.h"
#include "install/installer_result.h"
#include "install/log_scope.h"
#include "install/manifest/lst_model.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/installer.h"
#include "install/usb/usb_mount_point.h"
#include "platform/kxlog.h"

namespace {

constexpr uint32_t kScriptMode = 0755;
// Extraction area of the utility packages.
constexpr const char* kUtilityDir = "/tmp/";
constexpr const char* kPopUpUtilityType = "PopUpUtility";

// Takes the index as an argument instead of reading package_index, because the utility passes walk
// the section with a counter of their own.
const OVRA_InfData* RecordAt(uint32_t index) {
    const InstallerData* data = OVRA_Installer::GetDataObj();
    if (data == nullptr || index >= static_cast<uint32_t>(kOvraMaxPackages)) {
        return nullptr;
    }
    return data->version_info[index];
}

// The script comes out of a package: it runs only when its signed record lists it
// with a hash (checked with the package's files) and it lies inside the directory.
bool MayRun(const OVRA_InfData& record, const std::string& name) {
    if (!OVRA_IsSafeMemberName(name) || !OVRA_IsListedFile(record, name)) {
        KXLOG_ERR("SWHOOK:: Script %s is not among the verified files of the package",
                  name.c_str());
        return false;
    }
    return true;
}

int RunScript(const std::string& path) {
    if (OVRA_IsFilePresent(path.c_str()) != 0) {
        KXLOG_ERR("SWHOOK:: File is not present %s", path.c_str());
        return SCRIPT_INSTALL_ERROR;
    }
    // The execute permission is set explicitly, as the script is started by its path and would not
    // run without it.
    if (OVRA_Chmod(path.c_str(), kScriptMode) != 0) {
        KXLOG_ERR("SWHOOK:: Change Permission error %s", path.c_str());
        return SCRIPT_INSTALL_ERROR;
    }
    KXLOG_INFO("SWHOOK:: Changed Permission %s", path.c_str());
    // The script gets the USB mount point as its only argument, and a nonzero result of the
    // command counts as a failed script.
    if (OVRA_ExecuteQNXCommand({path, OVRA_GetUsbMountPoint()}) != 0) {
        KXLOG_ERR("SWHOOK:: Error in executing the script %s", path.c_str());
        return SCRIPT_INSTALL_ERROR;
    }
    KXLOG_INFO("SWHOOK:: Success in executing the script %s", path.c_str());
    return 0;
}

void ClearScriptDir(const char* directory) {
    if (OVRA_ClearDir(directory) == 0) {
        KXLOG_INFO("SWHOOK:: Success in clearing %s directory", directory);
    } else {
        KXLOG_ERR("SWHOOK:: Error in clearing %s directory", directory);
    }
}

}  // namespace

int ExecuteScript(OVRA_Installer*, const char* directory, int kind, uint32_t index) {
    OVRA_LOG_SCOPE();
    const OVRA_InfData* record = RecordAt(index);
    if (directory == nullptr || record == nullptr) {
        KXLOG_ERR("SWHOOK:: No version record of the package %u", index);
        return SCRIPT_INSTALL_ERROR;
    }
    // Any kind other than OVRA_PRE_SCRIPT selects the post-script.
    const std::string& name = kind == OVRA_PRE_SCRIPT ? record->pre_script : record->post_script;
    // The path is put together only after MayRun has accepted the name, so a refused name is not
    // even looked up on disk.
    const int result =
        MayRun(*record, name) ? RunScript(std::string(directory) + name) : SCRIPT_INSTALL_ERROR;
    // After a post-script the directory is emptied whether the script worked or not. Utility
    // packages are left out because their directory is /tmp/, which would be emptied as a whole.
    if (kind == OVRA_POST_SCRIPT && Is_UtilityType(*record) == 0) {
        ClearScriptDir(directory);
    }
    return result;
}

namespace {

int ProcessUtility(OVRA_Installer* installer, InstallerData& data, uint32_t index, int kind) {
    // Cleared before the first check, so a failed attempt counts as handled too. If a pre-script
    // fails, the post pass finds 0 here and no installed mark, and skips the package.
    data.utility[index] = 0;
    OVRA_InfData* record = data.version_info[index];
    if (record == nullptr) {
        KXLOG_ERR("SWHOOK:: No version record of the package %u", index);
        return OVRA_ERROR;
    }
    const OVRA_Section_tag* section = OVRA_SelectedSection(&data);
    const std::string sectionEsn = section != nullptr ? section->ESN : std::string();
    // The ESNs are compared only when both sides give one: a section with an ESN and a record
    // without one passes, while two different values stop the package.
    if (!sectionEsn.empty() && !record->esn.empty() && sectionEsn != record->esn) {
        KXLOG_ERR("ESN of the package does not match with ESN of Section defined in LST");
        return VER_ESN_MISMATCH;
    }
    KXLOG_INFO("ESN is same");
    // The comparison's own code is returned unchanged, so the caller can tell its reasons apart
    // from the fixed codes used by the other steps.
    const int version = OVRA_CompareVersion_QPN(*record, index);
    if (version != 0) {
        KXLOG_ERR("SWHOOK:: Error:ESN/VIN/Date does not match or Save location does not exist");
        return version;
    }
    KXLOG_INFO("SWHOOK:: Success:Compare Version");
    const std::string& archive = data.copy_to_cache[index];
    // Space is measured where the files will be unpacked, in /tmp/, not in the cache that holds
    // the archive.
    const uint64_t free = OVRA_CheckFreeSpace(kUtilityDir);
    KXLOG_INFO("Extraction Space required for %s", archive.c_str());
    KXLOG_INFO("Size @ Package [%llu Bytes], Available Sratch Pad Memory [%llu Bytes]",
               static_cast<unsigned long long>(record->total_size),
               static_cast<unsigned long long>(free));
    if (!OVRA_HasRoomFor(record->total_size, free)) {
        KXLOG_ERR("SWHOOK:: Error:Space not available for extraction of pkg");
        return MEM_NOSPACE_TO_EXTRACT;
    }
    KXLOG_INFO("SWHOOK:: Success:Space available for extraction of pkg");
    // A failed extraction shows in the hash check: every listed file must be there.
    if (OVRA_Untar_Files(installer, archive.c_str(), kUtilityDir, OVRA_ExtractionLimit(*record)) ==
        0) {
        KXLOG_INFO("SWHOOK:: Untaring of %s..is done", archive.c_str());
    } else {
        KXLOG_ERR("SWHOOK:: Unable to Untar %s", archive.c_str());
    }
    // This has to come before the script is run: MayRun tests only that the script is listed,
    // while its content is checked here.
    if (Verify_HashValue(record, kUtilityDir) != 0) {
        KXLOG_ERR("SWHOOK:: Hash Values do not match");
        return SIGN_HASH_VALUE_MISMATCH;
    }
    KXLOG_INFO("SWHOOK:: Hash Values of all the files are verified");
    // Whatever code the script step gives, the caller sees SCRIPT_INSTALL_ERROR.
    if (ExecuteScript(installer, kUtilityDir, kind, index) != 0) {
        KXLOG_ERR("SWHOOK:: error in executing pre/post script");
        return SCRIPT_INSTALL_ERROR;
    }
    KXLOG_INFO("SWHOOK:: success in executing pre/post script");
    return 0;
}

bool IsPopUpUtility(const OVRA_InfData& record) {
    return record.type == kPopUpUtilityType;
}

// A utility whose script ran: done, installed in this run and persisted so.
void MarkInstalled(InstallerData& data, uint32_t index) {
    data.utility_done = 1;
    // The mark in timing is what the post pass looks at, while the persisted one below is written
    // out at once. Each is skipped on its own when its object is missing.
    if (data.timing != nullptr) {
        data.timing->installed[index] = 1;
    }
    if (Obj_PersistData != nullptr) {
        Obj_PersistData->pkg_installed[index] = 1;
        OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
    }
}

// Called only when no script of the package is left to run, since each script run unpacks the
// archive anew.
void RemoveFromCache(const InstallerData& data, uint32_t index) {
    const char* path = data.copy_to_cache[index].c_str();
    if (OVRA_Remove_Files(path) == 0) {
        KXLOG_INFO("SWHOOK:: Success in removing the %s utility from Cache", path);
    } else {
        KXLOG_ERR("SWHOOK:: Error in removing the %s utility from Cache", path);
    }
}

void StopAndRecordTime(InstallerData& data, uint32_t index) {
    if (data.timing != nullptr) {
        // The timer must be stopped before the difference is taken, as the duration is worked out
        // from the same timing object.
        StopTimer(data.timing.get());
        data.timing->install_time[index] = OVRA_Time_diff(data.timing.get());
    }
}

int PreProcessOne(OVRA_Installer* installer, InstallerData& data, uint32_t index) {
    // A package that is not a utility returns 0, so it does not count as a failure in the pass
    // over the section.
    if (data.utility[index] == 0) {
        KXLOG_INFO("Package is not of utility type");
        return 0;
    }
    KXLOG_INFO("Package is utility type");
    const OVRA_InfData* record = data.version_info[index];
    if (record == nullptr) {
        KXLOG_ERR("SWHOOK:: No version record of the package %u", index);
        return OVRA_ERROR;
    }
    // A pop-up utility runs in its place in the package order.
    if (record->pre_script_set == 0 || IsPopUpUtility(*record)) {
        KXLOG_INFO("Pre Script is not set");
        return 0;
    }
    // Started ahead of the whole processing, so the recorded time covers checks and extraction as
    // well as the script.
    StartTimer(data.timing.get());
    KXLOG_INFO("Preprocessing script is set %s", record->pre_script.c_str());
    const int result = OVRA_Process_Utility(installer, index, OVRA_PRE_SCRIPT);
    if (result == 0) {
        KXLOG_INFO("SWHOOK:: Success in executing the preprocessing scripts");
        // Besides recording the success, this sets the mark that RanPreScript needs, because the
        // utility flag is already 0 by now.
        MarkInstalled(data, index);
        // With a post-script still to come the archive stays in the cache, from which the post
        // pass extracts it again.
        if (record->post_script_set == 0) {
            RemoveFromCache(data, index);
        }
    } else {
        KXLOG_ERR("SWHOOK:: Error in executing the preprocessing scripts");
    }
    // The time is stored for failed scripts too. If the package also runs a post-script, that pass
    // overwrites the value.
    StopAndRecordTime(data, index);
    return result;
}

// Running the pre-script cleared the utility flag; such a package still has its
// post-script to run.
bool RanPreScript(const InstallerData& data, uint32_t index) {
    const OVRA_InfData* record = data.version_info[index];
    // The installed mark alone is not enough, as the package must also be a utility with a
    // pre-script. Without a timing object the answer is false.
    return record != nullptr && Is_UtilityType(*record) != 0 && record->pre_script_set != 0 &&
           data.timing != nullptr && data.timing->installed[index] != 0;
}

int PostProcessOne(OVRA_Installer* installer, InstallerData& data, uint32_t index) {
    // After a successful pre-script the flag is 0 and the mark is 1, so the package goes on. After
    // a failed one both are 0 and it is skipped with 0.
    if (data.utility[index] == 0 && !RanPreScript(data, index)) {
        KXLOG_INFO("Package is not of utility type");
        return 0;
    }
    const OVRA_InfData* record = data.version_info[index];
    if (record == nullptr) {
        KXLOG_ERR("SWHOOK:: No version record of the package %u", index);
        return OVRA_ERROR;
    }
    if (record->post_script_set == 0 || IsPopUpUtility(*record)) {
        KXLOG_INFO("Postprocessing Script is not set");
        return 0;
    }
    KXLOG_INFO("Package is utility type");
    StartTimer(data.timing.get());
    KXLOG_INFO("Postprocessing script is set %s", record->post_script.c_str());
    const int result = OVRA_Process_Utility(installer, index, OVRA_POST_SCRIPT);
    if (result == 0) {
        KXLOG_INFO("SWHOOK:: Success in executing the postprocessing scripts");
        // A pre-script that did not run in this run leaves the package in the cache
        // and unmarked; the packages after it are still processed.
        const bool preScriptPending =
            record->pre_script_set != 0 &&
            (data.timing == nullptr || data.timing->installed[index] == 0);
        // With a pre-script set and installed at 0, the post-script's success is still returned,
        // but the package is not marked and its archive is kept.
        if (!preScriptPending) {
            MarkInstalled(data, index);
            RemoveFromCache(data, index);
        }
    } else {
        KXLOG_ERR("SWHOOK:: Error in executing the postprocessing scripts");
    }
    StopAndRecordTime(data, index);
    return result;
}

// Every package of the selected section goes through `one`; a failure is kept even
// when later packages pass. OVRA_ERROR when the section has no packages.
int ForEachPackage(OVRA_Installer* installer,
                   int (*one)(OVRA_Installer*, InstallerData&, uint32_t)) {
    InstallerData* data = OVRA_Installer::GetDataObj();
    const int count = OVRA_SelectedPackageCount(data);
    int result = OVRA_ERROR;
    int failure = 0;
    for (int i = 0; i < count; ++i) {
        result = one(installer, *data, static_cast<uint32_t>(i));
        // Only the first failure is kept: if the second package gives one error and the fourth
        // another, the second package's code is returned, and all packages have still been tried.
        if (result != 0 && failure == 0) {
            failure = result;
        }
    }
    return failure != 0 ? failure : result;
}

}  // namespace

int OVRA_Process_Utility(OVRA_Installer* installer, uint32_t index, int kind) {
    OVRA_LOG_SCOPE();
    InstallerData* data = OVRA_Installer::GetDataObj();
    // ProcessUtility indexes its tables without a check of its own and relies on this one.
    if (data == nullptr || index >= static_cast<uint32_t>(kOvraMaxPackages)) {
        KXLOG_ERR("SWHOOK:: No package %u to process", index);
        return OVRA_ERROR;
    }
    return ProcessUtility(installer, *data, index, kind);
}

int OVRA_PreProcessingScript_Utility(OVRA_Installer* installer) {
    OVRA_LOG_SCOPE();
    // A failing package does not end the pass, so a nonzero return does not mean that the packages
    // after it were left out.
    return ForEachPackage(installer, PreProcessOne);
}

int OVRA_PostProcessingScript_Utility(OVRA_Installer* installer) {
    OVRA_LOG_SCOPE();
    // Expects the pre-processing pass to have run before. Otherwise a package with both scripts
    // runs its post-script but is treated as pending and stays unmarked.
    return ForEachPackage(installer, PostProcessOne);
}
