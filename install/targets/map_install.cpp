/*
 * Installs map images one at a time: each is extracted, checked against its hash and moved to the
 * image store before the next is begun. The first part takes all files outside a transaction, or
 * just the one at map_file_index inside it; the second part takes all but map_new.img.
 * InstallFiles passes the position of each file through image_index in the shared record, where
 * the single-image step reads it to find the hash. When space is short, the first part is preceded
 * by unmounting and deleting voice and music images. map_package is raised here and lowered by the
 * caller.
 */
#include "install/targets/map_install.h"

#include <string>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_version_records.h"
#include "install/archive/archive_extract.h"
#include "install/archive/extract_dirs.h"
#include "install/checks/package_hash.h"
#include "install/installer_result.h"
#include "install/log_scope.h"
#include "install/sequence/installer.h"
#include "install/targets/current_package.h"
#include "install/targets/voice_image.h"
#include "platform/kxlog.h"

namespace {

constexpr const char* kMapExtImage = "/fs/images/map_ext.img";
constexpr const char* kMapMount = "/fs/sd/MAP/";
constexpr const char* kNuanceMount = "/fs/Nuance/";
constexpr const char* kGracenotesMount = "/fs/Nuance/gracenotes/";
constexpr const char* kGracenotesImage = "/fs/images/gracenotes.img";
constexpr const char* kNavVcaImage = "/fs/images/nav_vca.img";

bool InTransaction() {
    return get_Transaction_flag(ObjTrans_session) != 0;
}

void SetMapPackageFlag(uint8_t value) {
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (data != nullptr) {
        data->map_package = value;
    }
}

bool Unmount(const char* mountPoint) {
    if (OVRA_ExecuteQNXCommand({"umount", "-f", mountPoint}) == 0) {
        return true;
    }
    KXLOG_ERR("SWHOOK:: Unable to unmount %s", mountPoint);
    return false;
}

// The presence check gives 0 for an existing file. A missing file counts as 0 bytes, so it adds
// nothing to the space thought to be freeable.
uint64_t SizeIfPresent(const char* path) {
    return OVRA_IsFilePresent(path) == 0 ? OVRA_GetFileSize(path) : 0;
}

void SendToVoiceManager(uint32_t command) {
    // A message that cannot be sent is only logged, so it does not stop the map update.
    if (OVRA_SendMcMsg(OVRA_MSGQ_VCA, "USBUPDT_MID", command, 0, nullptr) != 0) {
        KXLOG_ERR("Could not send the message %x to VCA_MGR_QUEUE", command);
    }
}

// Deletes the voice and music images (and their installed records) whose space
// the map needs; the navigation and voice managers released them.
void DeleteVoiceImages(bool mapExtUnmounted) {
    // The image is deleted only if its mount point was released, which matches the sum in the
    // caller: an image still mounted was not counted as freeable.
    if (mapExtUnmounted) {
        OVRA_Remove_Files(kMapExtImage);
    }
    // The installed record is dropped and the restart requested only after the deletion worked, so
    // an image that could not be deleted keeps its record.
    if (OVRA_Remove_Files(OVRA_VOICE_NAV_IMAGE) == 0) {
        DeleteInfFile("Nav_Voice");
        SendToVoiceManager(OVRA_VCA_RESTART_REQ);
    } else {
        KXLOG_ERR("Unable to delete %s", OVRA_VOICE_NAV_IMAGE);
    }
    if (OVRA_Remove_Files(kGracenotesImage) == 0) {
        DeleteInfFile("Gracenotes");
    }
    OVRA_Remove_Files(kNavVcaImage);
}

// Installs the listed files of the current record at the given indices in order.
int InstallFiles(OVRA_Installer* installer, OVRA_InfData& record,
                 const std::vector<uint32_t>& indices, const char* failureText) {
    // Stops at the first failure without undoing earlier work. With indices 0, 1 and 2 and a
    // failure at 1, image 0 stays in the store and 2 is not tried.
    for (uint32_t i : indices) {
        // This must be set before the call, because the installation step takes only the name as
        // argument and finds the expected hash through image_index.
        record.image_index = i;
        const int result =
            ovra_part_bkgrnd_mapupdate_installation(installer, record.file_name[i].c_str());
        if (result != 0) {
            // failureText serves as the format itself, so it must contain exactly one %s for the
            // file name.
            KXLOG_ERR(failureText, record.file_name[i].c_str());
            return result;
        }
    }
    return 0;
}

uint32_t FileCount(const OVRA_InfData& record) {
    // Caps the count from the record at the size of its tables, so loops over the files stay
    // inside the arrays.
    return record.file_count < kOvraInfMaxFiles ? record.file_count : kOvraInfMaxFiles;
}

}  // namespace

int ovra_part1_bgmapupdate_space_available(OVRA_Installer* installer) {
    OVRA_LOG_SCOPE();
    // The flag stays at 1 after this returns, on success and on failure; the functions in
    // image_install.cpp reset it to 0.
    SetMapPackageFlag(1);
    const int result = ovra_part1_bkgrnd_mapupdate(installer);
    if (result == 0) {
        KXLOG_INFO("SWHOOK:: Success:Success in installing map first part");
    } else {
        KXLOG_ERR("SWHOOK:: Error in installing map first part");
    }
    return result;
}

int ovra_part1_bgmapupdate_space_not_available(OVRA_Installer* installer) {
    OVRA_LOG_SCOPE();
    const OVRA_InfData* record = OVRA_CurrentPackageRecord();
    if (record == nullptr) {
        return OVRA_ERROR;
    }
    // Unmounting frees nothing by itself; only what it allows to delete counts.
    bool mapExtUnmounted = false;
    // Presence checks give 0 for "present". If this unmount fails or is not tried, map_ext.img is
    // neither counted nor deleted below.
    if (OVRA_IsFilePresent(kMapExtImage) == 0 && OVRA_IsDirPresent(kMapMount) == 0) {
        mapExtUnmounted = Unmount(kMapMount);
    }
    for (const char* mountPoint : {kNuanceMount, kGracenotesMount}) {
        if (OVRA_IsDirPresent(mountPoint) == 0) {
            // The result is not used: a failed unmount is logged and the space calculation goes
            // on.
            Unmount(mountPoint);
        }
    }
    const uint64_t needed = InTransaction() && record->map_file_index < kOvraInfMaxFiles
                                ? record->file_size[record->map_file_index]
                                : 0;
    // The images are deleted only when the space they leave is enough for the map.
    const uint64_t freeable = (mapExtUnmounted ? SizeIfPresent(kMapExtImage) : 0) +
                              SizeIfPresent(OVRA_VOICE_NAV_IMAGE) +
                              SizeIfPresent(kGracenotesImage) + SizeIfPresent(kNavVcaImage);
    // For a map of 900 MB with 200 MB free and 750 MB of deletable images, the first test compares
    // 900 with 950. The second compares 900 with the space really free after deletion, since a
    // deletion may have failed.
    uint64_t free = OVRA_CheckFreeSpace(OVRA_IMAGE_STORE_DIR);
    int result = MEM_NOSPACE_TO_EXTRACT;
    if (OVRA_HasRoomFor(needed, free + freeable)) {
        DeleteVoiceImages(mapExtUnmounted);
        free = OVRA_CheckFreeSpace(OVRA_IMAGE_STORE_DIR);
        KXLOG_INFO("SWHOOK:: Current Space in cache available after deletion of images is %llu",
                   static_cast<unsigned long long>(free));
        KXLOG_INFO("SWHOOK:: Size of map is %llu", static_cast<unsigned long long>(needed));
        if (OVRA_HasRoomFor(needed, free)) {
            result = ovra_part1_bgmapupdate_space_available(installer);
        }
    }
    // Reached with this code when either test found too little space. Failures of the installation
    // itself keep their own codes and are not logged as lack of space.
    if (result == MEM_NOSPACE_TO_EXTRACT) {
        KXLOG_ERR(
            "SWHOOK::No Space available for extraction of map package even after deleting "
            "the images from cache area");
    }
    return result;
}

int ovra_part1_bkgrnd_mapupdate(OVRA_Installer* installer) {
    OVRA_LOG_SCOPE();
    OVRA_InfData* record = OVRA_CurrentPackageRecord();
    // The error is the starting value, so a missing record, an empty file list and a
    // map_file_index outside the list all fail without a branch of their own.
    int result = OVRA_ERROR;
    if (record == nullptr) {
        KXLOG_ERR("SWHOOK:: No version record of the map package");
    } else if (!InTransaction()) {
        KXLOG_INFO("As this is not transaction,all the images will be installed in the same cycle");
        std::vector<uint32_t> all;
        for (uint32_t i = 0; i < FileCount(*record); ++i) {
            all.push_back(i);
        }
        if (!all.empty()) {
            result = InstallFiles(installer, *record, all,
                                  "SWHOOK:: ERROR %s img installation was unsuccessful");
        }
    } else {
        KXLOG_INFO("As this is transaction,only 1 image will be installed in this cycle");
        // With three listed files the valid indices are 0 to 2; an index of 3 installs nothing and
        // gives OVRA_ERROR.
        if (record->map_file_index < FileCount(*record)) {
            result = InstallFiles(installer, *record, {record->map_file_index},
                                  "SWHOOK:: ERROR %s img installation was unsuccessful");
        }
    }
    return result;
}

int ovra_part2_bkgrnd_mapupdate(OVRA_Installer* installer) {
    OVRA_LOG_SCOPE();
    OVRA_InfData* record = OVRA_CurrentPackageRecord();
    if (record == nullptr) {
        return OVRA_ERROR;
    }
    // The files left for this part are found by name, not by map_file_index. With map_new.img, a
    // 40 MB and a 60 MB image, rest becomes {1, 2} and needed 100 MB.
    std::vector<uint32_t> rest;
    uint64_t needed = 0;
    for (uint32_t i = 0; i < FileCount(*record); ++i) {
        if (record->file_name[i] != OVRA_MAP_NEW_IMG) {
            rest.push_back(i);
            needed += record->file_size[i];
        }
    }
    const uint64_t free = OVRA_CheckFreeSpace(OVRA_IMAGE_STORE_DIR);
    int result = MEM_NOSPACE_TO_EXTRACT;
    // The total is checked before the first file, so a lack of space is found while no image of
    // this part has been moved. If nothing is left to install, InstallFiles returns 0 and the part
    // counts as done.
    if (OVRA_HasRoomFor(needed, free)) {
        KXLOG_INFO("SWHOOK:: Success:Space available for extraction of map pkg");
        SetMapPackageFlag(1);
        result = InstallFiles(installer, *record, rest,
                              "SWHOOK:: ERROR %s installation was unsuccessful");
    } else {
        KXLOG_ERR("SWHOOK:: Error:Space not available for extraction of %s of map pkg",
                  OVRA_CurrentPackageArchive().c_str());
        KXLOG_ERR(
            "SWHOOK::%s map updation failed as insufficient space available in the data "
            "store",
            record->part_number.c_str());
    }
    return result;
}

int ovra_part_bkgrnd_mapupdate_installation(OVRA_Installer* installer, const char* member) {
    (void)installer;
    OVRA_LOG_SCOPE();
    const OVRA_InfData* record = OVRA_CurrentPackageRecord();
    // A null member becomes an empty name, which has no ".img" in it and is passed over with 0
    // like other files that are not images.
    const std::string name = member != nullptr ? member : "";
    if (name.find(".img") == std::string::npos) {
        KXLOG_INFO("SWHOOK:: File %s is not of img type", name.c_str());
        return 0;
    }
    // Only this member is unpacked, with its listed size handed over as the limit. A missing
    // record and a failed extraction both return USB_LOST_IN_INSTALL.
    if (record == nullptr ||
        OVRA_Untar_Member(OVRA_CurrentPackageArchive(), OVRA_EXTRACT_IMAGES_DIR, name,
                          OVRA_ListedSize(*record, name)) != 0) {
        KXLOG_ERR("SWHOOK::Failure in extracting img %s", name.c_str());
        return USB_LOST_IN_INSTALL;
    }
    const std::string image = std::string(OVRA_EXTRACT_IMAGES_DIR) + name;
    // Valid only if the caller has set image_index to the position of this member; otherwise the
    // file would be compared with the hash of another one.
    const uint32_t index = record->image_index;
    // An empty hash is kept as the record gives it: map data is never executed.
    if (index < kOvraInfMaxFiles && record->hash_value[index].empty()) {
        KXLOG_INFO("Hash Values of map is empty in Version file. Not calculating hash value");
    } else if (g_eCallActive || Verify_HashValue_for_Map(record, image, index) != 0) {
        KXLOG_ERR("SWHOOK:: Hash Values of %s and value in version.inf do not match",
                  image.c_str());
        return SIGN_HASH_VALUE_MISMATCH;
    }
    int result = OVRA_ERROR;
    // The move comes last, so only a file that got past the step above reaches the store, and it
    // also empties the extraction directory for the next image.
    if (OVRA_ExecuteQNXCommand({"mv", image, OVRA_IMAGE_STORE_DIR}) == 0) {
        KXLOG_INFO("SWHOOK:: moving %s to %s is successful", image.c_str(), OVRA_IMAGE_STORE_DIR);
        result = 0;
    } else {
        KXLOG_ERR("SWHOOK:: Error in moving *_new.img to /fs/images");
    }
    return result;
}
