// The consumer update's manifest copies, the transaction hand-over at the
// first idle entry, and the user-selected and success answers.
#include <string>

#include "frame/ovra_config.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_small_services.h"
#include "frame/ovra_vhm.h"
#include "frame/util/ovra_cache_clean.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "install/checks/package_hash.h"
#include "manager/quarv_event_data.h"
#include "manager/quarv_mgr.h"
#include "manager/quarv_mgr_ids.h"
#include "manager/quarv_paths.h"
#include "manager/quarv_send.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

namespace {

// The manifest moves between these names. The plain path holds the current or newly downloaded
// manifest, ".cache" the copy to compare with, ".prev" and ".old" the remaining one of a pair.
// kBom must stay first, because the others are built from it in declaration order.
const std::string kBom = kOvraCuBomPath;
const std::string kBomCache = kBom + ".cache";
const std::string kBomPrev = kBom + ".prev";
const std::string kBomOld = kBom + ".old";
const std::string kTransSuffix = ".trans";

bool Present(const std::string& path) {
    return OVRA_IsFilePresent(path.c_str()) == 0;
}

// A failure is logged and not returned, so callers carry on with their next step. Where a failed
// move must stop the sequence, OVRA_RenameFile is called directly.
void RenameLogged(const std::string& from, const std::string& to) {
    if (OVRA_RenameFile(from.c_str(), to.c_str()) == 0) {
        KXLOG_INFO("Moved %s to %s", from.c_str(), to.c_str());
    } else {
        KXLOG_ERR("Error: Unable to move %s to %s", from.c_str(), to.c_str());
    }
}

void RemoveLogged(const std::string& path) {
    if (OVRA_Remove_Files(path.c_str()) == 0) {
        KXLOG_INFO("Removed %s", path.c_str());
    } else {
        KXLOG_INFO("Could not remove %s", path.c_str());
    }
}

// The size test comes first because the subtraction is unsigned and would wrap for a shorter text.
// For "a.trans" the comparison starts at position 1.
bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Makes room for a new manifest and sets aside the one that CompareManifestUpdateCache will
// compare it with. An ".old" copy is preferred for that, and the current manifest then waits as
// ".prev"; without one, the current manifest itself becomes ".cache".
void QUARV_Mgr::RenameBrelManifestFile() {
    KXLOG_ENTER();
    if (Present(kBomOld)) {
        // If this move fails, the current manifest must stay where it is. Moving it to ".prev"
        // without a ".cache" beside it would leave the comparison nothing to work with.
        if (OVRA_RenameFile(kBomOld.c_str(), kBomCache.c_str()) != 0) {
            KXLOG_ERR("Error: Unable to move %s to %s", kBomOld.c_str(), kBomCache.c_str());
            return;
        }
        if (Present(kBom)) {
            RenameLogged(kBom, kBomPrev);
        }
    } else if (Present(kBom)) {
        RenameLogged(kBom, kBomCache);
    } else {
        KXLOG_INFO("no %s present in cache", kBom.c_str());
    }
    KXLOG_EXIT();
}

// Returns 0 when the cached packages may be kept, either because no earlier manifest exists or
// because both hashes match. It returns -2 when the new manifest replaces the old one and the
// cached packages have been told to go.
int QUARV_Mgr::CompareManifestUpdateCache() {
    KXLOG_ENTER();
    if (!Present(kBomCache)) {
        // The first manifest of a consumer update: nothing to compare with.
        KXLOG_INFO("files %s or %s are not present for hash calculation", kBomCache.c_str(),
                   kBom.c_str());
        return 0;
    }
    // Both stay empty when the downloaded manifest is missing, which leads to the same clean-up as
    // a hash that could not be computed.
    std::string cached;
    std::string downloaded;
    if (Present(kBom)) {
        cached = OVRA_Calculate_Hash_Value(kBomCache);
        downloaded = OVRA_Calculate_Hash_Value(kBom);
    } else {
        KXLOG_INFO("files %s or %s are not present for hash calculation", kBomCache.c_str(),
                   kBom.c_str());
    }
    // A hash that cannot be computed proves nothing: the cached packages go.
    if (cached.empty() || downloaded.empty()) {
        KXLOG_INFO("Hash values are empty !!");
    } else if (OVRA_Compare_Hash_Value(cached, downloaded) == 0) {
        KXLOG_INFO("SWHOOK::hashed values of cache BOM file and Downloaded BOM match");
        // The download only repeats the cached copy, so it is dropped and the names go back to
        // where RenameBrelManifestFile found them. Example: current B and old A became ".prev" B
        // and ".cache" A; downloading A again restores B as current and A as ".old".
        RemoveLogged(kBom);
        if (Present(kBomPrev)) {
            RenameLogged(kBomPrev, kBom);
            RenameLogged(kBomCache, kBomOld);
        } else {
            RenameLogged(kBomCache, kBom);
        }
        KXLOG_EXIT();
        return 0;
    }
    // The new manifest keeps the plain path and becomes the only reference. Both earlier copies
    // go, so a later comparison cannot match an update whose packages were cleared.
    RemoveLogged(kBomCache);
    RemoveLogged(kBomPrev);
    // The outcome of the command affects only the log; the caller gets -2 either way.
    if (OVRA_ExecuteShellCommand(kOvraClearCachedPackagesCmd) == 0) {
        KXLOG_INFO("Cleared copied packages @ %s", kOvraMgrCacheDir);
    }
    KXLOG_EXIT();
    return -2;
}

eQelStatus QUARV_Mgr::ValidateBrelManifestFile(void* handle) {
    KXLOG_ENTER();
    uint8_t userSelected = 0;
    // The length is tested before the read. A missing or unreadable byte counts as "not selected
    // by the user", and the manifest is still validated.
    if (QelGetMsgLength(handle) < 1 ||
        QelGetMsgData(handle, &userSelected, sizeof(userSelected)) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Error isUserSelCUTriggered info not available");
        userSelected = 0;
    }
    m_isUserSelCUTriggered = userSelected != 0;
    if (CompareManifestUpdateCache() == 0) {
        KXLOG_INFO("BOM files are same, resuming from the current BOM");
    } else {
        KXLOG_INFO("BOM files are different, restarting download from new BOM");
        // Sent only for a changed manifest, to the install thread. If the send fails, the state
        // machine still moves on below.
        if (OvraMgrSendToThread(m_installThreadName.c_str(), EOVRA_Manager_Consider_NewManifest) !=
            0) {
            KXLOG_ERR("Could not send EOVRA_Manager_Consider_NewManifest");
        }
    }
    // Posted whether the manifests match or differ, since the comparison only decides what happens
    // to the cache and the install thread. The trigger set by OnCUTriggeredInfo ends here.
    Post(new CEventData(evValidDire), nullptr);
    m_cuTriggered = false;
    KXLOG_EXIT();
    return 0;
}

// Returns 1 only when the file has been renamed and the install thread has been told. Other
// outcomes give 0, including the usual one of no transaction waiting. The session pointer is
// tested before its flags are read.
int QUARV_Mgr::HandleTransaction() {
    KXLOG_ENTER();
    if (m_transSession == nullptr || !m_firstIdleEntry || m_transSession->Transaction_flag == 0 ||
        m_transSession->phase_installed == 0) {
        return 0;
    }
    std::string found;
    if (GetFileWithExtension(kOvraMgrCacheDir, kTransSuffix, found) != 0 || !Present(found)) {
        return 0;
    }
    // The cut below removes a fixed number of characters from the end, so the path must really end
    // in the suffix.
    if (!EndsWith(found, kTransSuffix)) {
        KXLOG_WARN("Error: The found path %s is not exactly ends with .trans", found.c_str());
        return 0;
    }
    // "pkg.bin.trans" becomes "pkg.bin". A file already under that name is removed first, so the
    // rename meets no leftover.
    const std::string target = found.substr(0, found.size() - kTransSuffix.size());
    if (Present(target)) {
        OVRA_RemoveFile(target.c_str());
    }
    if (OVRA_RenameFile(found.c_str(), target.c_str()) != 0) {
        KXLOG_ERR("Error: Unable to move %s to %s", found.c_str(), target.c_str());
        return 0;
    }
    if (OvraMgrSendToThread(m_installThreadName.c_str(), EOVRA_Manager_Activate_Transaction) != 0) {
        KXLOG_ERR("Could not send EOVRA_Manager_Activate_Transaction");
        return 0;
    }
    KXLOG_EXIT();
    return 1;
}

// Unlike OnCUTriggeredInfo, this marks the log request as sent and posts an event to the state
// machine. A failed message to the install thread is logged and leaves the event posted.
eQelStatus QUARV_Mgr::OnUserSelCUTriggeredInfo(void*) {
    KXLOG_ENTER();
    m_dilRequestSent = true;
    // A new check waits for the log it asked for, not the answer of an earlier one.
    m_isRecvDILResponse = false;
    Post(new CEventData(evUserSelCUTriggered), "evUserSelCUTriggered event posted");
    if (OvraMgrSendToThread(m_installThreadName.c_str(), EOVRA_Manager_ResetPostDIL) != 0) {
        KXLOG_ERR("Error in Sending EOVRA_Manager_ResetPostDIL");
    }
    KXLOG_EXIT();
    return 0;
}

// An unreadable payload changes only the status to -2. The installation did succeed, so monitoring
// is stopped, the user selection is cleared and evSuccess is posted all the same.
eQelStatus QUARV_Mgr::OnInstallationSuccess(void* handle) {
    KXLOG_ENTER();
    eQelStatus result = 0;
    uint8_t yetToActivate = 0;
    if (QelGetMsgLength(handle) >= 1 &&
        QelGetMsgData(handle, &yetToActivate, sizeof(yetToActivate)) == QEL_STATUS_SUCCESS) {
        KXLOG_INFO("Success info for IsYetToActicate is :%d", yetToActivate);
        // A zero leaves m_yetToActivate as it was, so a success without pending activation does
        // not cancel an earlier one. PrioritizeMedium reads this flag.
        if (yetToActivate != 0) {
            m_yetToActivate = true;
        }
    } else {
        KXLOG_ERR("Error info not available");
        result = -2;
    }
    Stop_VHM(&m_vhmFlags.bvhm_enabled, 1);
    m_isUserSelCUTriggered = false;
    Post(new CEventData(evSuccess), nullptr);
    KXLOG_EXIT();
    return result;
}
