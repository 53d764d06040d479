/*
 * Decides whether the stick's manifest is the directive of the recorded installation by comparing
 * their digests. The directive's path comes from the persisted session, and the stick's manifest
 * is found through the update type's row. A match leaves the caches alone, so that installation's
 * files remain. A mismatch clears the old directive and what was cached for it; the early returns
 * before the comparison clear nothing.
 */
#include "install/usb/lst_hash_compare.h"

#include <cstring>
#include <string>

#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "install/checks/package_hash.h"
#include "install/log_scope.h"
#include "install/manifest/lst_transaction_names.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/update_types.h"
#include "install/usb/stick_manifest.h"
#include "install/usb/usb_mount_point.h"
#include "platform/kxlog.h"

namespace {

bool Exists(const std::string& path) {
    return OVRA_IsFilePresent(path.c_str()) == 0;
}

// Everything in the caches that belonged to the old directive.
void ClearOldDirective(const std::string& directive) {
    // Each removal is independent: a failure is logged and the next one still runs.
    if (OVRA_Remove_Files(directive.c_str()) == 0) {
        KXLOG_INFO("Removed file %s successfully\n", directive.c_str());
    } else {
        KXLOG_ERR("Could not remove file %s\n", directive.c_str());
    }
    // The transaction manifest is named after the manifest, not after its ".old" copy.
    const std::string trans = OVRA_TransFileName(OVRA_ManifestOfOldCopy(directive));
    if (OVRA_Remove_Files(trans.c_str()) == 0) {
        KXLOG_INFO("Removed file from cache successfully\n");
    } else {
        KXLOG_ERR("Could not remove file from cache successfully\n");
    }
    const std::string cache = OVRA_CACHE_DIR;
    KXLOG_INFO("Clearing the contents of %s\n", cache.c_str());
    // Needs a shell, since the shell expands "*.lst". With -f, rm does not fail when there is no
    // manifest to delete.
    const std::string manifests = "rm -f " + cache + "*.lst";
    if (OVRA_ExecuteShellCommand(manifests.c_str()) == 0) {
        KXLOG_INFO("Removed contents of %s\n", cache.c_str());
    } else {
        KXLOG_ERR("Unable to remove contents of %s\n", cache.c_str());
    }
    OVRA_ClearInstallCachePackages();
}

}  // namespace

int OVRA_CalculateCompare_Hash_Lst(int updateMode) {
    OVRA_LOG_SCOPE();
    // The stored path is read up to the size of its field, so a missing terminator does no harm.
    // Without a session the directive is empty and the function returns -2.
    const std::string directive =
        ObjInstall_session != nullptr
            ? std::string(ObjInstall_session->path,
                          strnlen(ObjInstall_session->path, sizeof(ObjInstall_session->path)))
            : std::string();
    KXLOG_INFO("LST File %s\n", directive.c_str());
    if (directive.empty() || !Exists(directive)) {
        return -2;
    }
    const std::string oldDigest = OVRA_Calculate_Hash_Value(directive);
    const OVRA_UpdateTypeRow& row = OVRA_UpdateTypeRowOfMode(static_cast<uint32_t>(updateMode));
    // A mode without a row gets the none row, whose medium is not USB, so an unknown mode is
    // turned away before anything is deleted.
    if (row.medium != MEDIUM_USB) {
        KXLOG_ERR("Mode is not appropriate!OVRA_UpdateMode Mode = %d\n", updateMode);
        return -2;
    }
    const std::string lst = OVRA_StickManifest(row.type);
    std::string stickDigest;
    if (!lst.empty()) {
        KXLOG_INFO("LST File exists in the path %s\n", lst.c_str());
        stickDigest = OVRA_Calculate_Hash_Value(lst);
    } else if (row.kind != OVRA_MEDIUM_KIND_PROVISIONING) {
        // An update stick without a manifest returns here, so plugging in an unrelated stick keeps
        // the recorded installation.
        KXLOG_INFO("LST File does not Exist\n");
        return -2;
    } else {
        // A provisioning stick without the VIN's manifest is a new directive.
        KXLOG_INFO("LST NOT present in the path %s\n",
                   OVRA_DirectivePathIn(row, OVRA_GetUsbMountPoint()).c_str());
    }
    // An empty digest (a file that could not be read) never matches.
    if (OVRA_Compare_Hash_Value(oldDigest, stickDigest) == 0) {
        KXLOG_INFO("SWHOOK::hashed values of old LST and new LST match.\n");
        return 0;
    }
    KXLOG_INFO("SWHOOK::hashed values of  old LST and new LST do not match.\n");
    // Also reached with a provisioning stick that lacks the VIN's manifest. The result stays -2
    // whether or not the removals succeed.
    ClearOldDirective(directive);
    return -2;
}
