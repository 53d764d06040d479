// The USB installer's space check and its copy of the packages into the install cache.
#include <string>

#include "frame/ovra_persist.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_fs_flush.h"
#include "frame/util/ovra_version_records.h"
#include "install/checks/version_check.h"
#include "install/checks/version_inf.h"
#include "install/installer_result.h"
#include "install/manifest/lst_model.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/install_protocol.h"
#include "install/sequence/manager_messages.h"
#include "install/sequence/package_copier.h"
#include "install/sequence/package_installation.h"
#include "install/update_types.h"
#include "install/usb/usb_installer.h"
#include "install/usb/usb_mount_point.h"
#include "install/usb/usb_stick_package.h"
#include "platform/kxlog.h"
#include "vehicle_data/diag_client.h"
#include "vehicle_data/write_patrol.h"

namespace {

constexpr const char* kImageStore = "/fs/images/";
constexpr const char* kVoiceImage = "/fs/images/voice_nav.img";
constexpr const char* kPackageFolder = "Halvo";
constexpr uint32_t kDtcCacheFull = 7;

bool Exists(const std::string& path) {
    return OVRA_IsFilePresent(path.c_str()) == 0;
}

// The copied flag alone is not enough: the file must still be in the cache, or the package is
// copied again. The installed flag counts without looking for the file.
bool IsInCache(const InstallerData& data, int i) {
    return (Obj_PersistData->pkg_copied[i] != 0 && Exists(data.copy_to_cache[i])) ||
           Obj_PersistData->pkg_installed[i] != 0;
}

void FlushTwice() {
    OVRA_FlushFileSystems();
    OVRA_FlushFileSystems();
}

bool InMapTransactionSecondPart() {
    return get_bstart_2ndPartofMap_flag(Obj_PersistData) != 0;
}

// What the packages of the section need, found by the check.
struct SpaceNeed {
    // Sum in bytes over the packages that the check did not skip.
    uint64_t required = 0;
    bool map = false;
    bool navVoice = false;
    // A later map package in the section overwrites this, so the installed-version check looks at
    // the last one counted.
    std::string mapQpn;
    std::string navVoiceQpn;
};

// Space is short and a map is in the section (outside a transaction's second part).
int MapShortOfSpace(const SpaceNeed& need, uint8_t releaseAnswered, InstallerData& data) {
    // Outside a transaction a map short of space ends here, before the installed version or a
    // resource release is considered.
    if (get_Transaction_flag(ObjTrans_session) == 0) {
        KXLOG_ERR(
            "SWHOOK:: As Space is not available for extraction of map pkg and this not a "
            "transaction case,complete MAP installation cannot be carried out!");
        return BGMAP_ERROR;
    }
    if (IsVerInfWithSameQPNPresent(need.mapQpn.c_str()) == 1) {
        KXLOG_ERR("SWHOOK:: %s version of MAP is already installed", need.mapQpn.c_str());
        // Takes back the mark that CountStickPackage set, since this map is already installed; the
        // 0 lets the rest of the section go on.
        data.map_package = 0;
        return 0;
    }
    KXLOG_ERR("SWHOOK:: Continue with installation of %s version of MAP", need.mapQpn.c_str());
    // Once the release was answered the shortage no longer stops the installation. Without this
    // test the same request would be returned at every further check.
    if (releaseAnswered != 0) {
        return 0;
    }
    KXLOG_INFO(
        "SWHOOK:: Space not available for extraction of map pkg so requesting VCA and NAV to "
        "Release Resources");
    return MAP_RESOURCE_RELEASE;
}

// Space is short and navigation-voice data is in the section: only removing the
// old voice image can make room.
int NavVoiceShortOfSpace(const SpaceNeed& need, uint64_t freeSpace, uint8_t releaseAnswered) {
    KXLOG_INFO("NAV_voice type package present in lst and space is not available for installation");
    // An installed voice package of the same part number needs no room, so the shortage is
    // accepted.
    if (IsVerInfWithSameQPNPresent(need.navVoiceQpn.c_str()) == 1) {
        KXLOG_ERR("SWHOOK:: %s version of NAV_Voice is already installed",
                  need.navVoiceQpn.c_str());
        return 0;
    }
    KXLOG_ERR("SWHOOK:: Continue with installation of %s version of NAV_Voice",
              need.navVoiceQpn.c_str());
    // With no old image there is nothing to delete, so the shortage is final.
    if (!Exists(kVoiceImage)) {
        KXLOG_INFO(
            "%s not present to be removed to make space available for nav_voice installation ",
            kVoiceImage);
        return NAV_VOICE_NO_SPACE;
    }
    KXLOG_INFO("%s available", kVoiceImage);
    const uint64_t voice = OVRA_GetFileSize(kVoiceImage);
    // Example: 300 free and an image of 500 give 800 after deletion. A need of 700 leads to the
    // release request, while a need of exactly 800 is refused because the comparison is strict.
    const uint64_t afterDelete = freeSpace + voice;
    KXLOG_INFO("Size of space_in_cache is %lld", static_cast<long long>(freeSpace));
    KXLOG_INFO("Size of %s is %lld", kVoiceImage, static_cast<long long>(voice));
    KXLOG_INFO("Size after deleting voice_nav.img in cache will be %lld",
               static_cast<long long>(afterDelete));
    KXLOG_INFO("Size of min_space_required is %lld", static_cast<long long>(need.required));
    if (need.required < afterDelete) {
        KXLOG_INFO("Space will be available if %s will be deleted from the cache for installation.",
                   kVoiceImage);
        // Nothing is deleted here; the function only reports that deletion would be enough, either
        // as a go-ahead or as a request to release the image first.
        if (releaseAnswered != 0) {
            KXLOG_INFO("Resource is already released by VCA");
            return 0;
        }
        KXLOG_INFO("Resource release request will be sent to VCA");
        return NAV_VOICE_RESOURCE_RELEASE;
    }
    KXLOG_INFO(
        "Space will not be available even after deleting %s from the cache for installation.",
        kVoiceImage);
    return NAV_VOICE_NO_SPACE;
}

// A map or navigation-voice package stays on the stick: its uncompressed size
// counts, and a map is announced to the manager (1821).
void CountStickPackage(const OVRA_InfData& record, uint64_t size, int i, InstallerData& data,
                       SpaceNeed& need) {
    if (OVRA_IsMapType(record.type)) {
        data.map_package = 1;
        need.mapQpn = record.part_number;
        need.map = true;
        // A failed message is only logged; the map is still counted and marked for installation
        // from the stick.
        if (OVRA_SendToManager(EOVRA_Manager_MapPackageFound) == 0) {
            KXLOG_INFO("Message Sent: Map package found sent from %s to %s [ID %x]",
                       "InstallThread", "OvraMgrThread", EOVRA_Manager_MapPackageFound);
        } else {
            KXLOG_ERR("Message couldn't send: Map package found sent sent from %s to %s [ID %x]",
                      "InstallThread", "OvraMgrThread", EOVRA_Manager_MapPackageFound);
        }
    } else {
        need.navVoiceQpn = record.part_number;
        need.navVoice = true;
    }
    OVRA_MarkInstallFromStick(i);
    KXLOG_INFO("Size of map_img_in_USB [MAP/NAV VOICE] is %lld", static_cast<long long>(size));
    need.required += size;
}

// What the space the section's packages need against the free space decides.
int SpaceVerdict(const SpaceNeed& need, uint64_t freeSpace, uint8_t releaseAnswered,
                 InstallerData& data) {
    KXLOG_INFO("Size of min_space_required  is %lld", static_cast<long long>(need.required));
    KXLOG_INFO("Size of space_in_cache  is %lld", static_cast<long long>(freeSpace));
    // Equal sizes count as short: a need of 500 with 500 free does not pass.
    if (need.required < freeSpace) {
        return 0;
    }
    // The map is judged before navigation voice, so a section that holds both gets the map's
    // answer. In the second part of a map transaction the map is passed over and the voice branch
    // or the plain shortage decides.
    if (need.map && !InMapTransactionSecondPart()) {
        return MapShortOfSpace(need, releaseAnswered, data);
    }
    if (need.navVoice) {
        return NavVoiceShortOfSpace(need, freeSpace, releaseAnswered);
    }
    KXLOG_ERR("SWHOOK::System Cache memory full.");
    // Only a provisioning sets the trouble code. Whether that works or not, the shortage is what
    // gets returned.
    if (OVRA_UpdateTypeRowOf(data.get_Update_type()).kind == OVRA_MEDIUM_KIND_PROVISIONING) {
        if (OVRA_DiagSetDtcStatus(kDtcCacheFull, 1) == 0) {
            KXLOG_INFO("DID DTC bit is set");
        } else {
            KXLOG_ERR("Error in setting the DID DTC bit");
        }
    }
    return MEM_NOSPACE_TO_COPY;
}

}  // namespace

// Adds the package's need to `size` instead of replacing it, so the caller starts it at 0. Take
// map_new.img with 900 as the file at map_file_index, and two more files of 50 and 20. The second
// part of a map transaction counts 70, an earlier part 900, and a map outside a transaction 970.
// Navigation voice counts all its files.
void OVRA_UsbInstaller::find_uncompressed_pkg_size(const OVRA_InfData& record, uint64_t& size,
                                                   uint32_t index) {
    // The count comes from the version file, so it is limited to the size of the record's arrays
    // before it bounds the loops.
    const uint32_t files =
        record.file_count < kOvraInfMaxFiles ? record.file_count : kOvraInfMaxFiles;
    uint64_t added = 0;
    if (OVRA_IsMapType(record.type) && InMapTransactionSecondPart()) {
        KXLOG_INFO(
            "As this is a 2nd section of transaction, only 2nd image on wards, size will be "
            "calculated");
        for (uint32_t f = 0; f < files; ++f) {
            if (record.file_name[f] != "map_new.img") {
                added += record.file_size[f];
            }
        }
    } else if (OVRA_IsMapType(record.type) && get_Transaction_flag(ObjTrans_session) != 0) {
        KXLOG_INFO(
            "As this is 1st section of transaction,calculating the entire pkg uncompressed size");
        // An index outside the array adds nothing and leaves the total at 0 for the fallback
        // below.
        if (record.map_file_index < kOvraInfMaxFiles) {
            added += record.file_size[record.map_file_index];
        }
    } else {
        for (uint32_t f = 0; f < files; ++f) {
            added += record.file_size[f];
        }
    }
    KXLOG_INFO("Size of uncompressed pkg on USB is %lld", static_cast<long long>(added));
    const InstallerData* data = GetDataObj();
    // When the record gives no sizes, the size of the package file on the stick is used, so that
    // the package does not count as needing nothing.
    if (added == 0 && data != nullptr && index < static_cast<uint32_t>(kOvraMaxPackages)) {
        added = OVRA_GetFileSize(data->source_path[index].c_str());
    }
    size += added;
}

// Walks the selected packages, adds up what they need and leaves the decision to SpaceVerdict. The
// first package that is revoked, missing, unreadable or not allowed ends the check with its own
// code, so no verdict on space is given then.
int OVRA_UsbInstaller::validate_available_space() {
    InstallerData* data = GetDataObj();
    if (data == nullptr || Obj_PersistData == nullptr) {
        return OVRA_ERROR;
    }
    // Cleared at each check so that a result from an earlier section does not linger.
    m_onlyOneUtility = false;
    // Measured once before the loop; nothing is copied during the check, so the one value serves
    // for the verdict.
    const uint64_t freeSpace = OVRA_CheckFreeSpace(kImageStore);
    SpaceNeed need;
    const int count = OVRA_SelectedPackageCount(data);
    for (int i = 0; i < count; ++i) {
        const std::string& name = data->packagename[i];
        // Tested before the cache, so a revoked package stops the section even when it was copied
        // earlier.
        if (data->revoked[i] != 0) {
            KXLOG_ERR("SWHOOK:: %s is revoked, not copied to cache", name.c_str());
            return PKG_REVOKED;
        }
        // The last package is never skipped. With three cached packages, 0 and 1 are passed over
        // and add nothing, while 2 must still be on the stick, has its version file read and is
        // counted.
        if (i != count - 1 && IsInCache(*data, i)) {
            KXLOG_INFO("SWHOOK:: Pkg %s already copied/downloaded to cache", name.c_str());
            continue;
        }
        const std::string& source = data->source_path[i];
        if (source.empty() || !Exists(source)) {
            KXLOG_ERR("Package %s is not present in USB", name.c_str());
            return LST_PKG_FILE_NOT_FOUND;
        }
        KXLOG_INFO("Package %s is present in USB", name.c_str());
        OVRA_InfData record;
        const int read = OVRA_ReadStickVersionFile(this, source, record);
        if (read != 0) {
            return read;
        }
        // While an activation is pending only utility packages may pass; the first other package
        // rejects the whole directive.
        if (ActivationPending() && Is_UtilityType(record) == 0) {
            KXLOG_ERR(
                "Current LST file contains image package and activation is pending for another "
                "image package.Hence this LST will not be processed.");
            return LST_DIRECTIVE_ALREADY_PROCESSED;
        }
        KXLOG_ERR("Type of pkg is %s", record.type.c_str());
        NoteVerifiedPackage(record, count);
        // Packages installed from the stick count with the sizes in their version file, the others
        // with the size worked out from the package itself.
        if (OVRA_InstallsFromStick(record)) {
            uint64_t size = 0;
            find_uncompressed_pkg_size(record, size, static_cast<uint32_t>(i));
            CountStickPackage(record, size, i, *data, need);
        } else {
            need.required += GetSizeofPkgsToBeInstalled(source.c_str());
        }
    }
    // Without this an empty section would need 0 bytes and could pass as having enough space.
    if (count == 0) {
        return OVRA_ERROR;
    }
    return SpaceVerdict(need, freeSpace, m_bResourceRelease_answered, *data);
}

int OVRA_UsbInstaller::DownloadPackages() {
    InstallerData* data = GetDataObj();
    if (data == nullptr) {
        return OVRA_ERROR;
    }
    // Must come before CopyToCache, which reads the folder back from the data object. The parts
    // are joined without a separator, so the mount point has to end in "/".
    data->set_Pkg_dir((OVRA_GetUsbMountPoint() + kPackageFolder).c_str());
    KXLOG_INFO("pkg dir %s", data->get_Pkg_dir().c_str());
    return CopyToCache();
}

// Copies the selected packages one by one and records each copy as it is finished, so that a later
// run can continue where this one stopped. A failed or missing package leaves the loop by break
// and still passes through the timing and the flush at the end.
int OVRA_UsbInstaller::CopyToCache() {
    InstallerData* data = GetDataObj();
    if (data == nullptr || Obj_PersistData == nullptr) {
        return OVRA_ERROR;
    }
    StopWritePatrolThread();
    const std::string dir = data->get_Pkg_dir();
    // A resumed installation may go on without the folder, since its packages can be in the cache
    // already. Each package that is not there still has its source checked in the loop.
    if (OVRA_IsDirPresent(dir.c_str()) != 0 && data->resume_flag == 0) {
        KXLOG_ERR("SWHOOK:: Unable to Open the package directory in USB %s", dir.c_str());
        FlushTwice();
        return OVRA_ERROR;
    }
    KXLOG_INFO("SWHOOK:: Able to Open the package directory %s", dir.c_str());
    InstallTiming* timing = data->timing.get();
    StartTimer(timing);
    const OVRA_Section_tag* section = OVRA_SelectedSection(data);
    const bool silent = section != nullptr && section->b_SilentInstall != 0;
    const int count = OVRA_SelectedPackageCount(data);
    int copied = 0;
    // Stays an error until a package is copied, so an empty section does not return success.
    int result = OVRA_ERROR;
    for (int i = 0; i < count; ++i) {
        const std::string& name = data->packagename[i];
        if (data->revoked[i] != 0) {
            KXLOG_ERR("SWHOOK:: %s is revoked, not copied to cache", name.c_str());
            return PKG_REVOKED;
        }
        if (!silent) {
            // Sent for cached packages as well, so the shown count still runs from 1 to the total
            // after a resume.
            OVRA_SendInstallProgress(i + 1, count);
        } else {
            KXLOG_INFO("SWHOOK:: SILENT_INSTALL is enabled");
        }
        if (IsInCache(*data, i)) {
            KXLOG_INFO("SWHOOK:: Pkg %s already copied/downloaded to cache", name.c_str());
            if (i == count - 1) {
                // Copies made above have their flags stored already: they must be
                // on the device too.
                FlushTwice();
                return 0;
            }
            // Leaves `result` untouched. That is harmless because the last package settles it,
            // either by the return above or by its own copy.
            continue;
        }
        const std::string& source = data->source_path[i];
        if (source.empty() || !Exists(source)) {
            result = LST_PKG_FILE_NOT_FOUND;
            // Leaves the loop without returning, so that copies made before this one are still
            // flushed.
            break;
        }
        KXLOG_INFO("SWHOOK:: Copying to %s", data->copy_to_cache[i].c_str());
        if (OVRA_CopyLargeFile(source.c_str(), data->copy_to_cache[i].c_str()) != 0) {
            KXLOG_ERR("SWHOOK:: Error in Copying %s to %s", name.c_str(),
                      data->copy_to_cache[i].c_str());
            result = USB_COPY_INTERRUPTED;
            break;
        }
        KXLOG_INFO("SWHOOK:: Copied to %s", data->copy_to_cache[i].c_str());
        // Set only after the whole file was copied. An interrupted copy keeps its flag at 0, so
        // IsInCache does not take the partial file for a finished one.
        Obj_PersistData->pkg_copied[i] = 1;
        // Stored after each package rather than at the end: if the third of five copies is
        // interrupted, the next run finds the first two by flag and file and starts at the third.
        OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
        OVRA_Write_ImmPersist(PERSIST_INSTALL_SESSION);
        ++copied;
        result = 0;
    }
    StopTimer(timing);
    // The timing object may be absent; the copy then works the same and the log shows 0.0.
    if (timing != nullptr) {
        timing->copy_time = OVRA_Time_diff(timing);
        timing->copied_count = copied;
    }
    KXLOG_INFO("SWHOOK:: Number of pkgs copied to cache %d", copied);
    KXLOG_INFO("SWHOOK:: Time taken for copy to cache %lf",
               timing != nullptr ? timing->copy_time : 0.0);
    // Runs after a failure too, because the flags of earlier copies are stored and their files
    // must be on the device to match.
    FlushTwice();
    return result;
}
