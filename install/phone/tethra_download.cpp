// The phone-link download: one package asked for at a time, its chunks
// followed until the cache holds it whole, then the next.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "consumer_update/phone/phone_link.h"
#include "consumer_update/phone/phone_protocol.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_vhm.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "install/installer_result.h"
#include "install/log_scope.h"
#include "install/manifest/lst_section.h"
#include "install/phone/tethra_installer.h"
#include "install/phone/tethra_request.h"
#include "install/sequence/download_phase.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/install_protocol.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "vehicle_data/write_patrol.h"

namespace {

constexpr uint32_t kProgressPerPackage = 50;

// Narrows a 64-bit size to the message's 32-bit fields by capping it: 5000000000 becomes
// 4294967295, where a plain cast would wrap to 705032704.
uint32_t Word(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// The install thread is both sender and receiver, so the next scan starts as a message of its own
// rather than nested in the current call.
int SendNextPackage() {
    return OVRA_SendMessageToQueue(OVRA_INSTALL_THREAD, OVRA_INSTALL_THREAD,
                                   EOVRA_Installer_StartDownload, 0, nullptr);
}

// Stores the flag at once so that a later scan, even after a restart, can pass over the package.
// Callers must have checked Obj_PersistData and the index.
void MarkCopied(uint32_t package) {
    Obj_PersistData->pkg_copied[package] = 1;
    OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
}

}  // namespace

int DownloadToCacheTethra(OVRA_TethraInstaller* installer) {
    OVRA_LOG_SCOPE();
    StopWritePatrolThread();
    // Raised before the message is posted, so the download already counts as running when that
    // message is handled; a failed send takes it back.
    installer->m_downloading = true;
    if (SendNextPackage() != 0) {
        installer->m_downloading = false;
        KXLOG_ERR("Message couldn't send: To download[KEPA] packages from %s to %s [ID %x]",
                  kOvraTethraService, OVRA_CACHE_DIR, EOVRA_Installer_StartDownload);
        return OVRA_ERROR;
    }
    KXLOG_INFO("Message Sent: To download[KEPA] packages from %s to %s [ID %x]", kOvraTethraService,
               OVRA_CACHE_DIR, EOVRA_Installer_StartDownload);
    // Nothing has been fetched yet: the packages arrive through later messages, handled by
    // DownloadManager and HandleDownloadCallbacks.
    return DOWNLOAD_IN_BACKGROUND;
}

int OVRA_TethraInstaller::DownloadPackages() {
    return DownloadToCacheTethra(this);
}

// Compares the cache file with the stored session counters to choose between a fresh request, a
// resumed one and none at all. The caller must have checked Obj_PersistData and set the
// installer's package number, which is the index marked when the file proves whole.
OVRA_TethraRequest SendReqstForDownLoad(OVRA_TethraInstaller* installer, const std::string& source,
                                        const std::string& cachePath) {
    OVRA_SessionStatus& s = Obj_PersistData->ObjSessionStatus;
    OvraTethraDownloadRequest request;
    // With everything zeroed, a new package asks from offset 0 without further assignments, and no
    // stray stack bytes go out in the message.
    std::memset(&request, 0, sizeof(request));
    // Nonzero means the file is absent.
    if (OVRA_IsFilePresent(cachePath.c_str()) != 0) {
        // A new package: its counters start from nothing, whatever the last one left.
        s.downloaded = 0;
        s.remaining = 0;
        s.total = 0;
        OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
    } else {
        KXLOG_INFO("Destination file %s is already present", cachePath.c_str());
        const uint64_t size = OVRA_GetFileSize(cachePath.c_str());
        // A total of 0 means that no size is on record, so an empty file must not pass as a whole
        // package by matching it.
        if (s.total != 0 && size == s.total) {
            // Whole already (its flag was not stored): the scan goes on past it.
            KXLOG_INFO("Package %s is completely downloaded", cachePath.c_str());
            MarkCopied(installer->PackageNumber());
            return OVRA_TethraRequest::kComplete;
        }
        request.offset = Word(size);
        request.totalSize = Word(s.total);
        // With a total of 1000 and 400 downloaded this gives 600. The comparison keeps the
        // unsigned subtraction from wrapping when the counter has passed the total.
        request.remaining = Word(s.total > s.downloaded ? s.total - s.downloaded : 0);
    }
    request.appId = OvraAppID.load();
    qel::CopyBounded(request.packageName, kOvraTethraRequestName);
    qel::CopyBounded(request.source, source);
    if (OVRA_SendMcMsg(OVRA_MSGQ_TETHRA, kOvraMainQueue, OVRA_TETHRA_DOWNLOAD_BINARY_REQ,
                       sizeof(request), &request) == 0) {
        KXLOG_INFO("OVRA Tethra: Download binary message sent to Tethra");
    } else {
        KXLOG_ERR("OVRA Tethra: Error in sending Download binary message to Tethra");
    }
    return OVRA_TethraRequest::kSent;
}

// Each call scans the section from its first package and leaves after one request, so the stored
// flags and the cache files, not a saved position, decide what comes next. HandleDownloadCallbacks
// posts the message for the following scan once the requested package is whole.
int OVRA_TethraInstaller::DownloadManager() {
    OVRA_LOG_SCOPE();
    InstallerData* data = GetDataObj();
    const OVRA_Section_tag* section = OVRA_SelectedSection(data);
    if (data == nullptr || Obj_PersistData == nullptr) {
        return -2;
    }
    if (section == nullptr) {
        // No manifest in force: nothing can be asked for.
        KXLOG_ERR("SWHOOK:: No section of %s selected for the Tethra download", OVRA_CACHE_DIR);
        // Ending the download here clears the downloading flag and tells the manager; otherwise
        // both would go on waiting for packages.
        EndDownload(OVRA_ERROR);
        return -2;
    }
    const int count = OVRA_SelectedPackageCount(data);
    for (int i = 0; i < count; ++i) {
        const std::string& name = data->packagename[i];
        if (data->revoked[i] != 0) {
            KXLOG_INFO("SWHOOK:: %s is revoked, not copied to cache", name.c_str());
            continue;
        }
        // The flag alone is not enough: a package marked as copied whose cache file has gone goes
        // on to the checks below and may be fetched again.
        if (Obj_PersistData->pkg_copied[i] != 0 &&
            OVRA_IsFilePresent(data->copy_to_cache[i].c_str()) == 0) {
            KXLOG_INFO("SWHOOK:: Pkg %s already copied/downloaded to cache", name.c_str());
            continue;
        }
        // Placed after the cache check, this keeps an installed package from being fetched again
        // merely because its file is no longer in the cache.
        if (Obj_PersistData->pkg_installed[i] != 0) {
            continue;
        }
        // The download fills the first half of the bar: with 4 packages, index 3 shows 50 * 3 / 4
        // = 37. As i stays below count, the value never reaches 50 here, and count cannot be 0
        // inside the loop.
        ovra_show_cuprogressbar(static_cast<uint8_t>(kProgressPerPackage * i / count));
        KXLOG_INFO("SWHOOK:: Downloading for the KEPA");
        KXLOG_INFO("Downloading the package %s", name.c_str());
        KXLOG_INFO("Downloading package No = %d", i);
        // Must be set before the request: SendReqstForDownLoad marks this index when the file is
        // already whole, and the chunk reports are matched against it.
        m_packageNumber = static_cast<uint32_t>(i);
        // When the cache already holds the whole package, no report will come for it, so the loop
        // moves straight on to the next one.
        if (SendReqstForDownLoad(this, section->Open[i], data->copy_to_cache[i]) ==
            OVRA_TethraRequest::kSent) {
            // The packages after this one wait for the next scan.
            return 0;
        }
    }
    // Nothing left to ask for: every package is in the cache or not to be fetched.
    KXLOG_INFO("SWHOOK::All Packages are copied");
    // This path does not go through EndDownload, which reports a failure, so the flag is cleared
    // here before the result 0 is handed on.
    m_downloading = false;
    HandleDownloadErrors(this, 0);
    return 0;
}

// Decides from the file's size on disk, not from the report itself, whether the package is whole.
// Unfinished, repeated and foreign reports all return 0 and change nothing.
int OVRA_TethraInstaller::HandleDownloadCallbacks(const char* path) {
    OVRA_LOG_SCOPE();
    InstallerData* data = GetDataObj();
    const uint64_t size = OVRA_GetFileSize(path);
    KXLOG_INFO("%llu bytes of Pkg %s is downloaded", static_cast<unsigned long long>(size), path);
    // The order matters: the index is checked against the package count before it is used on
    // copy_to_cache. The path comparison then drops reports about a package other than the one
    // last asked for.
    if (data == nullptr || Obj_PersistData == nullptr ||
        static_cast<int>(m_packageNumber) >= OVRA_SelectedPackageCount(data) ||
        data->copy_to_cache[m_packageNumber] != path) {
        KXLOG_ERR("SWHOOK:: %s is not the package in transfer", path);
        return 0;
    }
    const uint64_t total = Obj_PersistData->ObjSessionStatus.total;
    // The phone writes ahead of the chunks it reported: a later report of a
    // package already found whole asks for nothing more.
    if (size == 0 || size != total || Obj_PersistData->pkg_copied[m_packageNumber] != 0) {
        return 0;
    }
    KXLOG_INFO("pkg %s is completely downloaded", path);
    KXLOG_INFO("Downloaded package No = %u", m_packageNumber);
    // Marked before the next scan is requested, since that scan would otherwise meet this package
    // as still to be fetched.
    MarkCopied(m_packageNumber);
    KXLOG_INFO("SWHOOK:: Tethra application %u brought package %u %s of %llu bytes",
               OvraAppID.load(), m_packageNumber, data->packagename[m_packageNumber].c_str(),
               static_cast<unsigned long long>(total));
    if (SendNextPackage() != 0) {
        KXLOG_ERR("Message couldn't send: To download[KEPA] packages from %s to %s [ID %x]",
                  kOvraTethraService, OVRA_CACHE_DIR, EOVRA_Installer_StartDownload);
    }
    return 0;
}
