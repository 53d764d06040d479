/*
 * Installs the current image package into the image store, choosing the route by the record's
 * type. A map goes through a background update of one or two parts, and a persisted flag tells a
 * later call that the second part is due. Gracenotes and Voice packages are extracted whole,
 * verified, moved and recorded in one pass. Both routes begin with an emptied extraction directory
 * and file the version record only after the images are moved. On the map route
 * m_bImages_installed can be set although an error is returned: the images are in place, but the
 * record was not filed.
 */
#include "install/targets/image_install.h"

#include <map>
#include <string>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "install/archive/archive_extract.h"
#include "install/archive/archive_members.h"
#include "install/archive/extract_dirs.h"
#include "install/checks/member_digest.h"
#include "install/checks/package_hash.h"
#include "install/checks/version_check.h"
#include "install/checks/version_record_filing.h"
#include "install/installer_result.h"
#include "install/log_scope.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/installer.h"
#include "install/targets/current_package.h"
#include "install/targets/map_install.h"
#include "install/targets/package_scripts.h"
#include "install/targets/voice_image.h"
#include "platform/kxlog.h"

namespace {

void ClearExtractDir() {
    if (OVRA_ClearDir(OVRA_EXTRACT_IMAGES_DIR) == 0) {
        KXLOG_INFO("SWHOOK:: Success in clearing %s directory", OVRA_EXTRACT_IMAGES_DIR);
    } else {
        KXLOG_ERR("SWHOOK:: Error in clearing %s directory", OVRA_EXTRACT_IMAGES_DIR);
    }
}

// Creates the extraction directory and empties it, so that nothing left from an
// earlier attempt passes for a file of this package.
bool PrepareExtractDir() {
    if (OVRA_CreateDir(OVRA_EXTRACT_IMAGES_DIR, OVRA_DIR_MODE) != 0) {
        KXLOG_ERR("SWHOOK:: Error:Creating directory %s", OVRA_EXTRACT_IMAGES_DIR);
        return false;
    }
    OVRA_ClearDir(OVRA_EXTRACT_IMAGES_DIR);
    return true;
}

// Files the version record unless an emergency call stops the installation.
int FileVersionRecord(const OVRA_InfData& record) {
    // The call flag is tested first, so during an emergency call no write of the record is even
    // attempted. Both causes end in the same OVRA_ERROR.
    if (!g_eCallActive && OVRA_SetVerInfo_QPN(record) == 0) {
        KXLOG_INFO("SWHOOK:: Installed version data is recorded");
        return 0;
    }
    KXLOG_ERR("SWHOOK:: error in setting the Version Info");
    return OVRA_ERROR;
}

void PersistSecondPartDue(uint8_t value) {
    // InstallMap picks the part to run by this flag, so the change is written to persistent
    // storage at once.
    set_bstart_2ndPartofMap_flag(Obj_PersistData, value);
    OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
}

int InstallMapFirstPart(OVRA_Installer* installer, const OVRA_InfData& record) {
    // An answered resource release permits the variant that deletes voice and music images to gain
    // space. Without an answer the first part is started directly.
    const int part = installer->m_bResourceRelease_answered
                         ? ovra_part1_bgmapupdate_space_not_available(installer)
                         : ovra_part1_bgmapupdate_space_available(installer);
    // The answer is used up whether the part succeeded or not, so it cannot permit deletions for a
    // later package.
    installer->m_bResourceRelease_answered = 0;
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (part != 0) {
        data->map_package = 0;
        InstallStatusUpdateToDID419E(installer, OVRA_DID419E_BGMAP_ERROR);
        KXLOG_ERR("SWHOOK:: Error in installing first part of Map Update");
        return part;
    }
    installer->m_bImages_installed = 1;
    KXLOG_INFO("SWHOOK::Map update for first part is successful");
    InstallStatusUpdateToDID419E(installer, OVRA_DID419E_BGMAP_FIRST_PART);
    // In a transaction with three listed files only the map file is in place by now, so the second
    // part is marked as due and map_package stays 1. With one file, or outside a transaction,
    // nothing is left to install and the record is filed right away.
    if (get_Transaction_flag(ObjTrans_session) != 0 && record.file_count != 1) {
        // The record is filed after the second part: until then the map is not installed.
        PersistSecondPartDue(1);
        KXLOG_INFO("Map bstart_2ndPartofMap Flag is set to %d\n", 1);
        return 0;
    }
    data->map_package = 0;
    return FileVersionRecord(record);
}

int InstallMapSecondPart(OVRA_Installer* installer, const OVRA_InfData& record) {
    const int part = ovra_part2_bkgrnd_mapupdate(installer);
    OVRA_Installer::GetDataObj()->map_package = 0;
    // A failure returns with the persisted flag still set, so the next attempt starts with the
    // second part again and does not repeat the first.
    if (part != 0) {
        KXLOG_ERR("SWHOOK:: Error in installing second part of Map Update");
        InstallStatusUpdateToDID419E(installer, OVRA_DID419E_BGMAP_ERROR);
        return part;
    }
    installer->m_bImages_installed = 1;
    KXLOG_INFO("SWHOOK::Map update for second part is successful");
    InstallStatusUpdateToDID419E(installer, OVRA_DID419E_BGMAP_SECOND_PART);
    // The filing result is held back until the end: the flag is cleared and the voice manager is
    // told in either case, because the images have already been moved.
    const int result = FileVersionRecord(record);
    PersistSecondPartDue(0);
    if (OVRA_SendMcMsg(OVRA_MSGQ_VCA, "USBUPDT_MID", OVRA_BG_MAP_UPDATE_COMPLETED, 0, nullptr) !=
        0) {
        KXLOG_ERR("Could not send the message %x to VCA_MGR_QUEUE", OVRA_BG_MAP_UPDATE_COMPLETED);
    }
    return result;
}

int InstallMap(OVRA_Installer* installer, const OVRA_InfData& record) {
    if (!PrepareExtractDir()) {
        return OVRA_ERROR;
    }
    int result = 0;
    if (get_bstart_2ndPartofMap_flag(Obj_PersistData) == 0) {
        result = InstallMapFirstPart(installer, record);
        // The two conditions differ when the images were moved but the record could not be filed.
        // The directory is then cleared as after a success, and the error is still returned.
        if (result != 0 && !installer->m_bImages_installed) {
            return result;  // the extraction directory stays for the failed package's clean-up
        }
    } else {
        result = InstallMapSecondPart(installer, record);
        if (result != 0 && !installer->m_bImages_installed) {
            return result;
        }
    }
    ClearExtractDir();
    return result;
}

// Every listed file of the package, read from its archive without writing it,
// has the hash of its record.
bool ArchiveMatchesRecord(const OVRA_InfData& record) {
    // Names are added in record order without gaps, so names[i] and hash_value[i] belong to the
    // same file. One rejected name fails the whole package, since skipping it would shift the
    // pairs.
    std::vector<std::string> names;
    for (uint32_t i = 0; i < record.file_count && i < kOvraInfMaxFiles; ++i) {
        if (!OVRA_IsSafeMemberName(record.file_name[i])) {
            return false;
        }
        names.push_back(record.file_name[i]);
    }
    std::map<std::string, std::string> digests;
    if (!OVRA_MemberDigests(OVRA_CurrentPackageArchive(), names, &digests)) {
        return false;
    }
    for (uint32_t i = 0; i < names.size(); ++i) {
        if (OVRA_Compare_Hash_Value(record.hash_value[i], digests[names[i]]) != 0) {
            return false;
        }
    }
    return true;
}

// A navigation-voice package without room beside the old voice image, which
// voice control released: the old image goes, but only once the new package's
// files are seen to be the signed ones. 0 when there is room now.
int MakeRoomForNavigationVoice(OVRA_Installer* installer, const OVRA_InfData& record) {
    // If 300 MB are needed, 100 MB are free and the old voice image takes 250 MB, the first test
    // fails and the second one below is made with 350 MB.
    const uint64_t free = OVRA_CheckFreeSpace(OVRA_IMAGE_STORE_DIR);
    if (OVRA_HasRoomFor(record.total_size, free)) {
        return 0;
    }
    if (record.type != "Nav_Voice" || installer->m_bResourceRelease_answered == 0 ||
        !OVRA_HasRoomFor(record.total_size, free + OVRA_VoiceImageSize())) {
        KXLOG_ERR("SWHOOK:: Error:Space not available for extraction of pkg");
        return MEM_NOSPACE_TO_EXTRACT;
    }
    // An active emergency call is reported with the same code as a hash mismatch. Either way the
    // old image has not been touched yet.
    if (g_eCallActive || !ArchiveMatchesRecord(record)) {
        KXLOG_ERR("SWHOOK:: Hash Values do not match: %s is kept", OVRA_VOICE_NAV_IMAGE);
        return SIGN_HASH_VALUE_MISMATCH;
    }
    installer->m_bResourceRelease_answered = 0;
    // Free space is measured again after the removal, because the earlier sum was only a forecast
    // of what deleting the image would give back.
    if (OVRA_RemoveVoiceImage() != 0 ||
        !OVRA_HasRoomFor(record.total_size, OVRA_CheckFreeSpace(OVRA_IMAGE_STORE_DIR))) {
        KXLOG_ERR("SWHOOK:: Error:Space not available for extraction of pkg");
        return MEM_NOSPACE_TO_EXTRACT;
    }
    return 0;
}

// Gracenotes and Voice packages: one image, extracted with the whole archive.
int InstallSingleImage(OVRA_Installer* installer, const OVRA_InfData& record, uint32_t index) {
    if (!PrepareExtractDir()) {
        return OVRA_ERROR;
    }
    const int room = MakeRoomForNavigationVoice(installer, record);
    if (room != 0) {
        return room;
    }
    if (OVRA_Untar_Files(installer, OVRA_CurrentPackageArchive().c_str(), OVRA_EXTRACT_IMAGES_DIR,
                         OVRA_ExtractionLimit(record)) != 0) {
        return OVRA_ERROR;
    }
    // An image_index beyond the file table gives an empty name instead of a read past the array.
    const std::string name =
        record.image_index < kOvraInfMaxFiles ? record.file_name[record.image_index] : "";
    const std::string image = std::string(OVRA_EXTRACT_IMAGES_DIR) + name;
    // This check has to stay ahead of the scripts and the move: up to here nothing from the
    // archive has been run or has reached the image store.
    if (g_eCallActive || !OVRA_IsSafeMemberName(name) ||
        Verify_HashValue(&record, OVRA_EXTRACT_IMAGES_DIR) != 0) {
        KXLOG_ERR("SWHOOK:: Hash Values do not match");
        return SIGN_HASH_VALUE_MISMATCH;
    }
    if (record.pre_script_set) {
        const int script =
            ExecuteScript(installer, OVRA_EXTRACT_IMAGES_DIR, OVRA_PRE_SCRIPT, index);
        if (script != 0) {
            KXLOG_ERR("SWHOOK:: Error in executing pre-script");
            return script;
        }
    }
    // The call flag is read again because a call may have begun while the pre-script ran.
    if (g_eCallActive) {
        KXLOG_ERR("SWHOOK:: eCall is active stopping the insttalation process");
        return OVRA_ERROR;
    }
    // The image leaves the extraction directory here, so a hash check over the listed files could
    // no longer find it there afterwards.
    if (OVRA_ExecuteQNXCommand({"mv", image, OVRA_IMAGE_STORE_DIR}) != 0) {
        KXLOG_ERR("SWHOOK:: Error in moving *_new.img to /fs/images");
        return OVRA_ERROR;
    }
    // The post-script is started from the extraction directory, so that directory may be cleared
    // only after this step.
    if (record.post_script_set) {
        const int script =
            ExecuteScript(installer, OVRA_EXTRACT_IMAGES_DIR, OVRA_POST_SCRIPT, index);
        if (script != 0) {
            KXLOG_ERR("SWHOOK:: Error in executing post-script");
            return script;
        }
    }
    int result = OVRA_ERROR;
    // Here the installed flag waits for the record to be filed, whereas the map route sets it as
    // soon as its images are moved.
    if (OVRA_SetVerInfo_QPN(record) == 0) {
        installer->m_bImages_installed = 1;
        result = 0;
    } else {
        KXLOG_ERR("SWHOOK:: error in setting the Version Info");
    }
    ClearExtractDir();
    return result;
}

}  // namespace

int OVRA_Install_Images(OVRA_Installer* installer) {
    OVRA_LOG_SCOPE();
    const InstallerData* data = OVRA_Installer::GetDataObj();
    const OVRA_InfData* record = OVRA_CurrentPackageRecord();
    if (installer == nullptr || data == nullptr || record == nullptr) {
        KXLOG_ERR("SWHOOK:: No version record of the package to install");
        return OVRA_ERROR;
    }
    // Reset for each package, so that a flag left by the previous one is not taken for this one's
    // success.
    installer->m_bImages_installed = 0;
    if (OVRA_IsMapType(record->type)) {
        return InstallMap(installer, *record);
    }
    // Types are matched by substring, so "Nav_Voice" is accepted through "Voice". Map types have
    // already been taken out above.
    if (record->type.find("Gracenotes") != std::string::npos ||
        record->type.find("Voice") != std::string::npos) {
        return InstallSingleImage(installer, *record, data->package_index);
    }
    KXLOG_ERR("SWHOOK:: Type %s is no image type", record->type.c_str());
    return OVRA_ERROR;
}
