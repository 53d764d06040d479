/*
 * Clears the update caches after an activation, on a switch between the CU and USB routes, and on
 * a master reset. After an activation, OVRA_ClearCache_MV_PNDG_VER follows the stored image-update
 * flag, puts the pending version records in place and moves the flag one step on per call. The
 * master reset runs both switch routines and the CU cleanup before it empties the two cache
 * directories. Fixed names are removed directly, and names with wildcards go through the shell.
 */
#include "frame/util/ovra_cache_clean.h"

#include <string>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_vhm.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_fs_flush.h"
#include "frame/util/ovra_os_support.h"
#include "frame/util/ovra_version_records.h"
#include "install/sequence/pending_activation.h"
#include "platform/kxlog.h"
#include "platform/mmcfg.h"
#include "platform/unit_time.h"
#include "platform/utility_delete_files.h"

namespace {

constexpr uint32_t kZoneFields = 53;
constexpr const char* kSource = "USBUPDT_MID";
constexpr const char* kCuManifest = "CU_BOM.lst";

std::string InCache(const char* name) {
    // The name is appended without a separator, so OVRA_CACHE_DIR has to end with a slash.
    return std::string(OVRA_CACHE_DIR) + name;
}

bool Present(const std::string& path) {
    // OVRA_IsFilePresent answers 0 for a file that exists, hence the comparison.
    return OVRA_IsFilePresent(path.c_str()) == 0;
}

// Fixed text and the system's own directory names only: the shell expands the wildcards.
int RemovePackages(const char* dir) {
    const std::string d = dir;
    // Both spellings are listed because the shell's patterns are case-sensitive. With -f a pattern
    // that matches nothing is no error, so a directory without packages counts as cleared.
    return OVRA_ExecuteShellCommand(("rm -f " + d + "*.tar.gz " + d + "*.TAR.GZ").c_str());
}

bool EndsWith(const std::string& text, const char* suffix) {
    const std::string s = suffix;
    // The size test comes first: for "a" and ".inf" the subtraction 1 - 4 would wrap around to a
    // huge position.
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

void SendActivatedToHmi() {
    const uint8_t shown = 1;
    if (OVRA_SendMcMsg(OVRA_MSGQ_HMI, kSource, OVRA_MSG_LUMO_ACTIVATED_DISPLAY, sizeof(shown),
                       &shown) == 0) {
        KXLOG_INFO("Sent the message %x successfully to the HMI_AL",
                   OVRA_MSG_LUMO_ACTIVATED_DISPLAY);
    } else {
        KXLOG_INFO("Could not send the message %x to HMI_AL", OVRA_MSG_LUMO_ACTIVATED_DISPLAY);
    }
}

// Empties a cache directory, hidden entries included, and keeps it (made again
// when it is missing), so that the process can go on using it.
bool EmptyCacheDir(const char* dir) {
    // The directory is made before it is emptied, and if that fails the deletion is not tried.
    bool ok = OVRA_CreateDir(dir, OVRA_DIR_MODE) == 0 && UtilityDeleteFiles(dir) == 0;
    if (ok) {
        OVRA_FlushFileSystems();
        KXLOG(kZoneFields, " Success in clearing contents of %s directory @ Master Reset", dir);
    } else {
        KXLOG_WARN(" Error in clearing contents of %s directory @ Master Reset", dir);
    }
    return ok;
}

}  // namespace

// Works in passes: choose the pending records, list the installed ones they supersede, move the
// new ones in, and delete the old ones last. With nothing to move it returns 0.
int OVRA_Commit_PendingInfFiles() {
    KXLOG_ENTER();
    // What a shell's "*.inf" would take, without a shell and without a pattern that
    // fails when it matches nothing.
    std::vector<OVRA_VersionRecordFile> moving;
    for (OVRA_VersionRecordFile& file : OVRA_ReadPendingRecords(SIZE_MAX)) {
        // Takes "a.inf" but not ".a.inf", "a.INF" or a directory named "b.inf".
        if (file.name[0] != '.' && EndsWith(file.name, ".inf") &&
            ovra_util::IsRegularFile(file.path)) {
            moving.push_back(std::move(file));
        }
    }
    // The list is fixed before the first rename, so the files moved in below have no influence on
    // it.
    const std::vector<std::string> superseded = OVRA_FindSupersededInfFiles(moving);
    for (const OVRA_VersionRecordFile& file : moving) {
        const std::string to = std::string(OVRA_VERSION_DIR) + file.name;
        // Files renamed before a failure stay in the version directory; the others remain pending,
        // where a later call finds them.
        if (OVRA_RenameFile(file.path.c_str(), to.c_str()) != 0) {
            // The installed records stay as they were until every move succeeded.
            KXLOG_EXIT();
            return -2;
        }
    }
    for (const std::string& path : superseded) {
        OVRA_Remove_SingleFile(path.c_str());
    }
    KXLOG_EXIT();
    return 0;
}

// Takes two calls to finish. The first finds IMG_UPDATE_ACTIVATED, cleans up and sets
// IMG_UPDATE_POST_PROC_1; the second finds that value and sets IMG_UPDATE_NOT_PENDING. Both tell
// the HMI that the system is activated. Any other flag value changes nothing and returns -2.
int OVRA_ClearCache_MV_PNDG_VER() {
    KXLOG_ENTER();
    int flag = -1;
    if (mmc_get_image_update(&flag) != 0) {
        // Puts back -1 after a failed read, so that a value the call may have left behind is not
        // acted on.
        flag = -1;
    }
    KXLOG(kZoneFields, "Image Update: Update flag value is %d", flag);
    int result = 0;
    if (flag == IMG_UPDATE_ACTIVATED) {
        for (const char* dir : {OVRA_CACHE_DIR, OVRA_INSTALL_CACHE_DIR}) {
            // Packages that can't be removed are only logged; in this branch the result depends on
            // the version records alone.
            if (RemovePackages(dir) == 0) {
                KXLOG_INFO("Removed contents of %s", dir);
            } else {
                KXLOG_ERR("Unable to remove contents of %s", dir);
            }
        }
        // Nothing waits for activation any longer, so neither does the note of an
        // installation that a power cut ended after its toggles.
        OVRA_ForgetActivationNote();
        OVRA_Remove_Files(InCache("Interrogator_Log.xml").c_str());
        OVRA_Remove_Files(InCache("Encoded_Interrogator_Log.xml").c_str());
        OVRA_BRELK_to_USB_ClearCache();
        // When the records can't be moved, the flag stays at IMG_UPDATE_ACTIVATED, so the next
        // call runs this whole branch again.
        if (OVRA_Commit_PendingInfFiles() != 0) {
            KXLOG_ERR("Image Update Error: Unable to move %s to %s", OVRA_PENDING_DIR,
                      OVRA_VERSION_DIR);
            result = -2;
        } else {
            KXLOG_INFO(
                "Previous Version.inf Files in /fs/rwdata/.Version are removed successfully");
            KXLOG_INFO("Moved Version.inf files from %s to %s", OVRA_PENDING_DIR, OVRA_VERSION_DIR);
            KXLOG_INFO("System is activated ...!!!!!");
            SendActivatedToHmi();
            // Advanced only after the records are in place; an interruption before this point
            // leads to a repeat, not to a skipped move.
            if (mmc_set_image_update(IMG_UPDATE_POST_PROC_1) == 0) {
                KXLOG(kZoneFields, "Success in updating flag for IMG_UPDATE_POST_PROC_1");
            } else {
                KXLOG_ERR("Error in updating flag for IMG_UPDATE_POST_PROC_1");
            }
        }
    } else if (flag == IMG_UPDATE_POST_PROC_1) {
        KXLOG_INFO("System is activated ...!!!!!");
        SendActivatedToHmi();
        if (mmc_set_image_update(IMG_UPDATE_NOT_PENDING) == 0) {
            KXLOG(kZoneFields, "Success in updating flag for IMG_UPDATE_NOT_PENDING");
        } else {
            KXLOG_ERR("Error in updating flag for IMG_UPDATE_NOT_PENDING");
        }
    } else {
        KXLOG_ERR("Image Update Error: Update flag value is %d", flag);
        result = -2;
    }
    KXLOG_EXIT();
    return result;
}

// Returns 0 only when the CU manifest existed and both it and the packages were removed. Without a
// manifest the result is -2, although the mark of an incomplete update and the intermediate files
// below are still cleared.
int OVRA_BRELK_to_USB_ClearCache() {
    KXLOG_ENTER();
    KXLOG(KX_ZONE_ENTRY_EXIT, "SWHOOK: Switch from CU to USB update");
    ovra_clear_cu_notcomplete();
    int result = -2;
    const std::string manifest = InCache(kCuManifest);
    if (Present(manifest)) {
        // Success only when both the packages and the manifest went.
        bool ok = RemovePackages(OVRA_CACHE_DIR) == 0;
        if (ok) {
            KXLOG(KX_ZONE_ENTRY_EXIT, "Cleared copied packages @ %s", OVRA_CACHE_DIR);
        }
        if (OVRA_RemoveFile(manifest.c_str()) == 0) {
            KXLOG(KX_ZONE_ENTRY_EXIT, "Cleared directive file %s @ %s", kCuManifest,
                  OVRA_CACHE_DIR);
        } else {
            ok = false;
        }
        result = ok ? 0 : -2;
        // Both resets run even if a removal above failed. With the two pauses of 2 s, a call that
        // finds the manifest blocks its thread for about 4 s or more.
        OVRA_ResetPersistData();
        delay(2000);
        OVRA_ResetCUPersistData();
        delay(2000);
    }
    for (const char* name :
         {"Ovra_cloud_msg.txt", "Ovra_lumop_cloud_msg.txt", "Ovra_base64_cloud_msg.txt", "ODL",
          "data_blob.txt", "encrypted_data_blob.txt", "encoded_data_blob.txt", "ODL_DIL.xml",
          "decoded", "todecode"}) {
        // The results are ignored, since these files exist only at certain stages, and a missing
        // one must not change the outcome.
        OVRA_RemoveFile(InCache(name).c_str());
    }
    KXLOG_EXIT();
    return result;
}

// Returns 0 when at least one step succeeded and the package removal did not fail, otherwise -2.
int OVRA_USB_to_BRELK_ClearCache() {
    KXLOG_ENTER();
    int result = -2;
    // A failed removal of the packages is not undone by a manifest that could be removed.
    bool failed = false;
    // While the CU manifest exists, the packages in the install cache are left alone.
    if (!Present(InCache(kCuManifest))) {
        if (RemovePackages(OVRA_INSTALL_CACHE_DIR) == 0) {
            KXLOG_INFO("Cleared copied packages @ %s", OVRA_INSTALL_CACHE_DIR);
            // Also reached when there were no packages, because the removal then succeeds as well.
            result = 0;
        } else {
            failed = true;
        }
    }
    // This manifest is named after the VIN in vindata, so it is found only while vindata holds the
    // VIN it was stored under.
    const std::string vinManifest = std::string(OVRA_CACHE_DIR) + vindata + ".lst";
    KXLOG_INFO("Searching for LST file %s", vinManifest.c_str());
    if (Present(vinManifest) && OVRA_RemoveFile(vinManifest.c_str()) == 0) {
        KXLOG_INFO("Cleared directive file %s", vinManifest.c_str());
        result = 0;
    }
    // One of the two manifests is removed per call, and autoinstall.lst comes first if both are
    // there.
    const char* manifest = nullptr;
    if (Present(InCache("autoinstall.lst"))) {
        manifest = "autoinstall.lst";
    } else if (Present(InCache("install.lst"))) {
        manifest = "install.lst";
    }
    if (manifest == nullptr) {
        KXLOG_ERR("No directive file @ %s to clear", OVRA_CACHE_DIR);
    } else if (OVRA_RemoveFile(InCache(manifest).c_str()) == 0) {
        KXLOG_INFO("Cleared directive file %s @ %s", manifest, OVRA_CACHE_DIR);
        result = 0;
    }
    KXLOG_EXIT();
    return failed ? -2 : result;
}

// The steps before the two directory clearings only log their success. The return value depends on
// whether both directories could be emptied.
int OVRA_MasterReset_ClearCache() {
    KXLOG_ENTER();
    // Runs before the opposite switch, which removes CU_BOM.lst, the file this step tests for.
    if (OVRA_USB_to_BRELK_ClearCache() == 0) {
        KXLOG_INFO("Cleared contents copied to %s during USB updation", OVRA_CACHE_DIR);
    }
    if (OVRA_BRELK_to_USB_ClearCache() == 0) {
        KXLOG_INFO("Cleared contents copied to %s during WCU/KEPA", OVRA_CACHE_DIR);
    }
    const std::string d = OVRA_CACHE_DIR;
    if (OVRA_ExecuteShellCommand(("rm -f " + d + "*.pem " + d + "*.xml " + d + ".txt").c_str()) ==
        0) {
        KXLOG_INFO("Cleared certs @ %s", OVRA_CACHE_DIR);
    }
    ovra_clear_cu_cachedata_while_autoupdateoff();
    // Both directories stay: nothing re-creates them before the next start.
    const bool cache = EmptyCacheDir(OVRA_CACHE_DIR);
    // Kept in a variable of its own so that the install cache is emptied even when the first
    // directory failed; a direct && would skip it.
    const bool installCache = EmptyCacheDir(OVRA_INSTALL_CACHE_DIR);
    KXLOG_EXIT();
    return cache && installCache ? 0 : -2;
}

void ovra_kepa_remove_intmd_LUMOfiles() {
    KXLOG_ENTER();
    const std::string d = OVRA_CACHE_DIR;
    // Matches names that begin with a digit and end in LUMO, such as "12_LUMO"; a name like
    // "x1LUMO" stays.
    if (OVRA_ExecuteShellCommand(("rm -f " + d + "[0-9]*LUMO").c_str()) == 0) {
        KXLOG(KX_ZONE_ENTRY_EXIT, "Cleared KEPA LUMO files @ %s", OVRA_CACHE_DIR);
    }
    KXLOG_EXIT();
}

void ovra_kepa_remove_intmd_OVRAfiles() {
    KXLOG_ENTER();
    const std::string d = OVRA_CACHE_DIR;
    if (OVRA_ExecuteShellCommand(("rm -f " + d + "[0-9]*OVRA").c_str()) == 0) {
        KXLOG(KX_ZONE_ENTRY_EXIT, "Cleared KEPA OVRA files @ %s", OVRA_CACHE_DIR);
    }
    // The digit after the underscore has to be 1 to 9, so "base64_Decode_10" goes and
    // "base64_Decode_0" stays.
    if (OVRA_ExecuteShellCommand(("rm -f " + d + "base64_Decode_[1-9]*").c_str()) == 0) {
        KXLOG(KX_ZONE_ENTRY_EXIT, "Cleared KEPA base64_Decode_[1-9] files @ %s", OVRA_CACHE_DIR);
    }
    KXLOG_EXIT();
}

void ovra_clear_cu_cachedata_while_autoupdateoff() {
    KXLOG_ENTER();
    // Lowers the flag that OVRA_Util_Start_CU_Handler raises, before any file is removed.
    ConsUpdt_triggered = 0;
    ovra_kepa_remove_intmd_LUMOfiles();
    ovra_kepa_remove_intmd_OVRAfiles();
    for (const char* name : {"EncodedDIL.json", "EncodedPolicyTable.json", "sdl_snapshot.json",
                             "Encoded_Interrogator_Log.xml", "Lumop_Interrogator_Log.xml"}) {
        OVRA_Remove_Files(InCache(name).c_str());
    }
    // Reports 100 whatever the removals did, which also leaves t_ConsCurrentStatus at 100.
    ovra_show_cuprogressbar(100);
    KXLOG_EXIT();
}
