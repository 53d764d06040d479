// The Wi-Fi installer's space check and its downloads into the cache.
#include <limits>
#include <string>

#include "consumer_update/http/lumo3_download_manager.h"
#include "frame/ovra_error_msges.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_vhm.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_fs_flush.h"
#include "install/installer_result.h"
#include "install/manifest/lst_model.h"
#include "install/sequence/cloud_status.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/update_types.h"
#include "install/wifi/wifi_installer.h"
#include "platform/kxlog.h"
#include "vehicle_data/diag_client.h"
#include "vehicle_data/write_patrol.h"

namespace {

constexpr const char* kImageStore = "/fs/images/";
// Free space below this limit after a failed download makes the failure count as a full cache too.
constexpr uint64_t kCacheFullBytes = 1048576;
constexpr uint32_t kDtcDownloadFailed = 7;

uint32_t UpdateType(const InstallerData& data) {
    return data.get_Update_type();
}

bool IsProvisioning(const InstallerData& data) {
    return OVRA_UpdateTypeRowOf(UpdateType(data)).kind == OVRA_MEDIUM_KIND_PROVISIONING;
}

// A failed send is only logged, so the callers carry on whether or not the HMI got the message. A
// message without a body passes length 0 and a null pointer.
void SendToHmi(uint32_t command, uint32_t length, const void* body) {
    if (OVRA_SendMcMsg(OVRA_MSGQ_HMI, "USBUPDT_MID", command, length, body) == 0) {
        KXLOG_INFO("Sent the message %x successfully to the HMI_AL", command);
    } else {
        KXLOG_ERR("Could not send the message %x to HMI_AL", command);
    }
}

}  // namespace

// Only a negative length means that the size is unknown. An announced length of 0 returns true, so
// a caller has to look at the result and not at `size` alone.
bool OVRA_WiFiInstaller::AnnouncedSize(const char* url, uint64_t& size) {
    KXLOG_INFO("For package %s size to be found", url);
    Lumo3DownLoadManager transfer;
    const int64_t announced = transfer.Lumo3DMFileGetFileSize(url);
    if (announced < 0) {
        // No length in the reply: nothing tells what the package needs.
        KXLOG_ERR("SWHOOK:: The server names no size for %s", url);
        size = 0;
        return false;
    }
    size = static_cast<uint64_t>(announced);
    KXLOG_INFO("Size of pkg [%s] = %llu bytes", url, static_cast<unsigned long long>(size));
    return true;
}

// An unknown size and an announced length of 0 both come back as 0 here. The space check has to
// tell them apart, so it calls AnnouncedSize itself.
uint64_t OVRA_WiFiInstaller::GetSizeofPkgsToBeInstalled(const char* url) {
    uint64_t size = 0;
    return AnnouncedSize(url, size) ? size : 0;
}

int OVRA_WiFiInstaller::validate_available_space() {
    InstallerData* data = GetDataObj();
    if (data == nullptr || Obj_PersistData == nullptr) {
        return OVRA_ERROR;
    }
    const uint64_t freeSpace = OVRA_CheckFreeSpace(kImageStore);
    uint64_t required = 0;
    const OVRA_Section_tag* section = OVRA_SelectedSection(data);
    const int count = OVRA_SelectedPackageCount(data);
    for (int i = 0; i < count; ++i) {
        // A revoked package ends the check for the whole selection, while a skipped one adds
        // nothing to the sum and its server is not asked.
        const OVRA_SpaceTurn turn = OVRA_SpaceCheckTurn(*data, i, count);
        if (turn == OVRA_SpaceTurn::kRevoked) {
            return PKG_REVOKED;
        }
        if (turn == OVRA_SpaceTurn::kSkip) {
            continue;
        }
        const std::string& url = section->Open[i];
        KXLOG_INFO("For package %s size to be found [new]", url.c_str());
        uint64_t size = 0;
        // One unknown size makes the sum meaningless, so the check ends as "no room" instead of
        // counting the package as 0 bytes.
        if (!AnnouncedSize(url.c_str(), size)) {
            KXLOG_ERR("SWHOOK:: InSufficient space @ Cache, WiFi download can't proceed");
            return MEM_NOSPACE_TO_COPY;
        }
        KXLOG_INFO("Size of Pkg %s = %llu", url.c_str(), static_cast<unsigned long long>(size));
        // Sizes beyond any store never fit, and never wrap round to a small sum.
        required = size > std::numeric_limits<uint64_t>::max() - required
                       ? std::numeric_limits<uint64_t>::max()
                       : required + size;
    }
    KXLOG_INFO("Size of min_space_required  is %llu", static_cast<unsigned long long>(required));
    KXLOG_INFO("Size of space_in_cache  is %llu", static_cast<unsigned long long>(freeSpace));
    // The sum must be strictly smaller than the free space: packages of 200 and 300 bytes do not
    // pass with 500 bytes free. A sum held at the 64-bit maximum can never pass, since no free
    // space is larger.
    if (required < freeSpace) {
        KXLOG_INFO(
            "SWHOOK:: Memory at System Cache is available to proceed with download & Install.");
        return 0;
    }
    KXLOG_ERR("SWHOOK:: InSufficient space @ Cache, WiFi download can't proceed");
    return MEM_NOSPACE_TO_COPY;
}

int OVRA_WiFiInstaller::DownloadPackages() {
    return DownloadToCacheWiFi();
}

// Runs just before the transfer of package `i`, which counts from 0. The caller has checked the
// data object, and `count` is above 0 because the call comes from inside the package loop. The bar
// uses integer division: package 1 of 4 gives 50 * 1 / 4 = 12.
void OVRA_WiFiInstaller::AnnounceDownload(int i, int count, bool silent) {
    InstallerData& data = *GetDataObj();
    // The download fills the first half of the bar, the installation the rest.
    ovra_show_cuprogressbar(static_cast<uint8_t>((50 * i) / count));
    switch (UpdateType(data)) {
        case OVRA_UPDATE_WIFI_CONSUMER:
            OVRA_ReportToCloud(this, OVRA_CLOUD_STATUS_DOWNLOAD_STARTED);
            break;
        case OVRA_UPDATE_WIFI_PROVISIONING:
            // A silent installation suppresses only this HMI message; the progress bar call and
            // the cloud report do not depend on `silent`.
            if (!silent) {
                // The HMI counts packages from 1: for i = 2 of 5 the body becomes {0, 3, 5}.
                m_provProgress[1] = static_cast<uint8_t>(i + 1);
                m_provProgress[2] = static_cast<uint8_t>(count);
                SendToHmi(OVRA_MSG_WIFI_PROV_PROGRESS, sizeof(m_provProgress), m_provProgress);
            }
            break;
        default:
            KXLOG_ERR("wrong update type(%d) received at wifi installer! ", UpdateType(data));
            break;
    }
}

// Handles a transfer that broke and one that was stopped by a pause alike up to the last step,
// where the stop flag decides between the two results.
int OVRA_WiFiInstaller::DownloadFailed(int i, bool silent) {
    InstallerData& data = *GetDataObj();
    KXLOG_ERR("SWHOOK:: Error in downloading %s", data.packagename[i].c_str());
    if (IsProvisioning(data)) {
        if (!silent) {
            SendToHmi(OVRA_MSG_WIFI_PROV_DOWNLOAD_FAIL, 0, nullptr);
        }
        // The trouble code is set for a silent provisioning as well; `silent` holds back only the
        // HMI message above.
        if (OVRA_DiagSetDtcStatus(kDtcDownloadFailed, 1) == 0) {
            KXLOG_INFO("DID DTC bit is set");
        } else {
            KXLOG_ERR("Error in setting the DID DTC bit");
        }
    }
    // Both fields are set before the write so that they are stored together. A non-zero
    // Binary_Download_Failure makes PreDownloadMediumSpecific leave the cache alone on the next
    // request, which keeps the partial file for resuming.
    Obj_PersistData->ObjSessionStatus.Pckg_No_Resume_Download = static_cast<uint32_t>(i);
    Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
    OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
    if (OVRA_CheckFreeSpace(kImageStore) < kCacheFullBytes) {
        OVRA_AppendErrorMsg("Cache Full");
        KXLOG_ERR("SWHOOK::System Cache memory full.");
    }
    ovra_show_cuprogressbar(100);
    // Reading and clearing in one atomic step lets one stop request explain one failure only. If
    // the flag stayed set, the next real failure would be taken for a pause.
    if (bStopDownload.exchange(false)) {
        return WIFI_DOWNLOAD_PAUSED;
    }
    return WIFI_DOWNLOAD_FAILED;
}

// Goes through the selected packages in order, leaves out those already in the cache and stops at
// the first that fails. Each finished package is recorded at once, so a later failure does not
// undo the earlier ones.
int OVRA_WiFiInstaller::DownloadToCacheWiFi() {
    InstallerData* data = GetDataObj();
    if (data == nullptr || Obj_PersistData == nullptr) {
        return OVRA_ERROR;
    }
    StopWritePatrolThread();
    InstallTiming* timing = data->timing.get();
    StartTimer(timing);
    const OVRA_Section_tag* section = OVRA_SelectedSection(data);
    const bool silent = section != nullptr && section->b_SilentInstall != 0;
    const int count = OVRA_SelectedPackageCount(data);
    int downloaded = 0;
    // An empty selection never enters the loop and so returns this error. After a first success
    // the value is 0 until a failure replaces it.
    int result = OVRA_ERROR;
    for (int i = 0; i < count; ++i) {
        const std::string& name = data->packagename[i];
        if (data->revoked[i] != 0) {
            KXLOG_ERR("SWHOOK:: %s is revoked, not copied to cache", name.c_str());
            return PKG_REVOKED;
        }
        if (OVRA_IsPackageInCache(*data, i)) {
            KXLOG_INFO("SWHOOK:: Pkg %s already copied/downloaded to cache", name.c_str());
            // With all packages cached, `result` would still hold the initial error, so the last
            // cached package has to return success itself.
            if (i == count - 1) {
                // Downloads made above have their flags stored already: they
                // must be on the device too.
                OVRA_FlushFileSystemsTwice();
                return 0;
            }
            continue;
        }
        // `i` counts cached packages too: if the first two of four are cached, the first
        // announcement is for package 3 and the bar starts at 25.
        AnnounceDownload(i, count, silent);
        const std::string& url = section->Open[i];
        KXLOG_INFO("SWHOOK:: Downloading package from %s to %s", url.c_str(),
                   data->copy_to_cache[i].c_str());
        Lumo3DownLoadManager transfer;
        if (transfer.Lumo3DMFileDownLoad(url.c_str(), data->copy_to_cache[i].c_str()) != 0) {
            result = DownloadFailed(i, silent);
            // Leaving the loop instead of returning lets a failed or paused download still pass
            // through the timing and the flush below.
            break;
        }
        KXLOG_INFO("SWHOOK:: Downloded %s package to %s path", name.c_str(),
                   data->copy_to_cache[i].c_str());
        ++downloaded;
        // The flag is set only after the transfer has succeeded, and it is stored before the next
        // package starts.
        Obj_PersistData->pkg_copied[i] = 1;
        OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
        result = 0;
    }
    StopTimer(timing);
    if (timing != nullptr) {
        // The count covers downloads made by this call, not packages found in the cache.
        timing->copy_time = OVRA_Time_diff(timing);
        timing->copied_count = downloaded;
    }
    KXLOG_INFO("SWHOOK:: Number of pkgs copied to cache %d", downloaded);
    KXLOG_INFO("SWHOOK:: Time taken for copy to cache %lf",
               timing != nullptr ? timing->copy_time : 0.0);
    OVRA_FlushFileSystemsTwice();
    return result;
}
