/*
 * Installs an application package into the passive partition and marks the new image as pending
 * for the next start. The package is unpacked into the extract directory, checked against its
 * record and prepared by its pre-script before the archive and boot files are written; the
 * post-script and the version record follow. The first failing step ends the installation with its
 * code, and an active eCall, polled between steps, stops it too. The toggles are separate entry
 * points and do not check that an installation took place.
 */
#include "install/targets/app_install.h"

#include <cstring>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_version_records.h"
#include "install/archive/archive_extract.h"
#include "install/archive/extract_dirs.h"
#include "install/checks/listed_files.h"
#include "install/checks/package_hash.h"
#include "install/checks/version_check.h"
#include "install/checks/version_record_filing.h"
#include "install/installer_result.h"
#include "install/log_scope.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/installer.h"
#include "install/targets/current_package.h"
#include "install/targets/package_scripts.h"
#include "install/targets/update_boot.h"
#include "platform/kxlog.h"
#include "platform/mmcfg.h"

namespace {

// The three members that are written to the partitions must be files the signed
// record lists (their hashes were checked with the rest).
bool BootAndAppFilesListed(const OVRA_InfData& record) {
    // One missing name is enough to refuse: a record listing the archive and the IFS but not the
    // MLO gives false, and nothing is written.
    for (const char* name : {OVRA_APP_ARCHIVE, OVRA_APP_IFS, OVRA_APP_MLO}) {
        if (!OVRA_IsListedFile(record, name)) {
            KXLOG_ERR("SWHOOK:: %s is not among the verified files of the package", name);
            return false;
        }
    }
    return true;
}

void ClearExtractDir() {
    if (OVRA_ClearDir(OVRA_EXTRACT_APPS_DIR) == 0) {
        KXLOG_INFO("SWHOOK:: Success in clearing %s directory", OVRA_EXTRACT_APPS_DIR);
    } else {
        KXLOG_ERR("SWHOOK:: Error in clearing %s directory", OVRA_EXTRACT_APPS_DIR);
    }
}

// Taking the array by reference keeps sizeof equal to the field length. Longer text is cut to
// kOvraAppFieldLen - 1 characters, and the zero fill supplies the terminator and clears the old
// tail.
void CopyField(char (&to)[kOvraAppFieldLen], const std::string& from) {
    std::memset(to, 0, sizeof(to));
    std::strncpy(to, from.c_str(), sizeof(to) - 1);
}

// Steps up to the partition write: extraction, checks and the pre-script.
int ExtractAndCheck(OVRA_Installer* installer, const OVRA_InfData& record, uint32_t index,
                    const std::string& archive) {
    const uint64_t free = OVRA_CheckFreeSpace(OVRA_IMAGE_STORE_DIR);
    KXLOG_INFO("Extraction Space required for %s", archive.c_str());
    KXLOG_INFO("Size @ Package [%llu Bytes], Available Sratch Pad Memory [%llu Bytes]",
               static_cast<unsigned long long>(record.total_size),
               static_cast<unsigned long long>(free));
    // Checked before unpacking, so a package that is too large leaves the extract directory empty
    // of its files.
    if (!OVRA_HasRoomFor(record.total_size, free)) {
        KXLOG_ERR("SWHOOK:: Error:Space not available for extraction of pkg");
        return MEM_NOSPACE_TO_EXTRACT;
    }
    // The limit is derived from the package record, not from the archive being unpacked.
    const int untar = OVRA_Untar_Files(installer, archive.c_str(), OVRA_EXTRACT_APPS_DIR,
                                       OVRA_ExtractionLimit(record));
    if (untar != 0) {
        KXLOG_ERR("SWHOOK:: Unable to Untar %s", archive.c_str());
        return untar;
    }
    KXLOG_INFO("SWHOOK:: Untarring of %s..is done", archive.c_str());
    // The list check complements the hash check: hashes cover the files the record names, and the
    // list check makes sure the three files to be written are among them.
    if (g_eCallActive || Verify_HashValue(&record, OVRA_EXTRACT_APPS_DIR) != 0 ||
        !BootAndAppFilesListed(record)) {
        KXLOG_ERR("SWHOOK:: Hash Values do not match");
        return SIGN_HASH_VALUE_MISMATCH;
    }
    KXLOG_INFO("SWHOOK:: Hash Values of all the files are verified");
    // Polled again because an eCall may have started while the hashes were computed.
    if (g_eCallActive) {
        KXLOG_ERR("SWHOOK:: eCall is activated stop installation");
        return OVRA_ERROR;
    }
    // The pre-script runs from the extracted files, hence after the hash check; its nonzero code
    // is passed on and WritePartitions is then not reached.
    if (record.pre_script_set) {
        const int script = ExecuteScript(installer, OVRA_EXTRACT_APPS_DIR, OVRA_PRE_SCRIPT, index);
        if (script != 0) {
            KXLOG_ERR("SWHOOK:: Error in executing pre-script");
            return script;
        }
        KXLOG_INFO("SWHOOK:: Success in executing pre-script");
        if (g_eCallActive) {
            KXLOG_ERR("SWHOOK:: eCall is activated stop installation");
            return OVRA_ERROR;
        }
    }
    return 0;
}

// Writes the application archive and the boot files; sets m_bApps_installed.
int WritePartitions(OVRA_Installer* installer) {
    // The directory constant is joined to the names without a separator, so it has to end in a
    // slash.
    const std::string dir = OVRA_EXTRACT_APPS_DIR;
    if (OVRA_Update_Utility_QPN(installer, (dir + OVRA_APP_ARCHIVE).c_str(), app_path) != 0) {
        KXLOG_ERR("SWHOOK:: Failure in executing the Image Update Part");
        return OVRA_ERROR;
    }
    KXLOG_INFO("SWHOOK:: Image Update Part was executed successfully");
    const std::string ifs = dir + OVRA_APP_IFS;
    const std::string mlo = dir + OVRA_APP_MLO;
    // The boot files follow only a successful archive write. If this step fails, the archive is
    // already in the passive partition, but m_bApps_installed is not set here.
    if (OVRA_RunUpdateBoot(ifs, mlo) != 0) {
        KXLOG_ERR("SWHOOK:: Failed to execute boot utility");
        KXLOG_ERR("SWHOOK:: Error in Copying of MLO and QNX-IFS to /boot/");
        return OVRA_ERROR;
    }
    KXLOG_INFO("SWHOOK:: Update_boot was executed successfully");
    KXLOG_INFO("SWHOOK:: Copying of %s and %s is successful", ifs.c_str(), mlo.c_str());
    // Set before the post-script and the version record, so a failure in those later steps returns
    // an error with this flag still 1.
    installer->m_bApps_installed = 1;
    return 0;
}

}  // namespace

int OVRA_Install_Apps(OVRA_Installer* installer) {
    OVRA_LOG_SCOPE();
    const InstallerData* data = OVRA_Installer::GetDataObj();
    const OVRA_InfData* record = OVRA_CurrentPackageRecord();
    if (installer == nullptr || data == nullptr || record == nullptr) {
        KXLOG_ERR("SWHOOK:: No version record of the package to install");
        return OVRA_ERROR;
    }
    const uint32_t index = data->package_index;
    OVRA_SaveBkupInFS_QPN(installer);
    KXLOG_INFO("SWHOOK:: Passive path %s which need to be mounted", app_path);
    // Without a known passive partition the archive could only go to the wrong one.
    if (app_path[0] == '\0') {
        KXLOG_ERR("SWHOOK:: Passive partition is not known, application not installed");
        return OVRA_ERROR;
    }
    if (OVRA_CreateDir(OVRA_EXTRACT_APPS_DIR, OVRA_DIR_MODE) != 0) {
        KXLOG_ERR("SWHOOK:: Error in creating directory %s", OVRA_EXTRACT_APPS_DIR);
        return OVRA_ERROR;
    }
    // Nothing left from an earlier attempt may pass for a file of this package.
    OVRA_ClearDir(OVRA_EXTRACT_APPS_DIR);
    int result = ExtractAndCheck(installer, *record, index, OVRA_CurrentPackageArchive());
    if (result == 0) {
        result = WritePartitions(installer);
    }
    if (result != 0) {
        return result;
    }
    // From here on the partitions are already written; stopping now leaves the version record and
    // the version fields unchanged.
    if (g_eCallActive) {
        KXLOG_ERR("SWHOOK:: error in setting the Version Info");
        return OVRA_ERROR;
    }
    if (record->post_script_set) {
        const int script = ExecuteScript(installer, OVRA_EXTRACT_APPS_DIR, OVRA_POST_SCRIPT, index);
        if (script != 0) {
            KXLOG_ERR("SWHOOK:: Error in executing post-script");
            return script;
        }
        KXLOG_INFO("SWHOOK:: Success in executing post-script");
        if (g_eCallActive) {
            KXLOG_ERR("SWHOOK:: error in setting the Version Info");
            return OVRA_ERROR;
        }
    }
    // Filed only after the post-script succeeded, so a package whose script failed is not recorded
    // as installed.
    if (OVRA_SetVerInfo_QPN(*record) != 0) {
        KXLOG_ERR("SWHOOK:: error in setting the Version Info");
        return OVRA_ERROR;
    }
    KXLOG_INFO("SWHOOK:: Installed version data is recorded");
    // These fields follow the stored record, so they do not name a version whose filing failed.
    CopyField(APP_QPN, record->part_number);
    CopyField(APP_OS_VERSION, record->version);
    // Reached on success only: a failed attempt leaves its files until the next one clears the
    // directory before unpacking. A failure to clear is logged and the result stays 0.
    ClearExtractDir();
    return 0;
}

// Returns 0 when both steps succeed, else -2. The toggle comes first, so the pending flag is not
// set for a switch that failed; if only the flag fails, the toggle has already been made.
int OVRA_Toggle_Apps() {
    OVRA_LOG_SCOPE();
    int result = -2;
    const int toggled = mmc_toggle_apps_ifs();
    if (toggled != 0) {
        KXLOG_ERR("SWHOOK:: unable to toggle App & IFS [Retrun value =%d]", toggled);
    } else if (mmc_set_image_update(IMG_UPDATE_PENDING) != 0) {
        KXLOG_ERR("SWHOOK:: Error in updating flag for apps toggling [image_update flag]");
    } else {
        KXLOG_INFO("SWHOOK:: Success in updating flag for apps toggling [image_update flag]");
        result = 0;
    }
    return result;
}

// Sets the same pending flag without switching the application and IFS; 0 or -2.
// OVRA_FinishPendingPostInstallation reads this flag to tell whether the new software still waits
// for its start.
int OVRA_Toggle_Image() {
    OVRA_LOG_SCOPE();
    int result = -2;
    if (mmc_set_image_update(IMG_UPDATE_PENDING) == 0) {
        KXLOG_INFO("SWHOOK:: Success in updating flag for image toggling [image_update flag]");
        result = 0;
    } else {
        KXLOG_ERR("SWHOOK:: Error in updating flag for image toggling [image_update flag]");
    }
    return result;
}
