/*
 * Copies one file with a shared copier and cleans that copier up after failed copies too.
 */
#include "install/sequence/package_copier.h"

#include "install/log_scope.h"
#include "platform/kxlog.h"

KXFileCopier g_Copy_Cache_KXFileCopier;

int OVRA_CopyLargeFile(const char* source, const char* destination) {
    OVRA_LOG_SCOPE();
    if (source == nullptr || destination == nullptr) {
        return -2;
    }
    const int copied = g_Copy_Cache_KXFileCopier.copy(source, destination, 0);
    g_Copy_Cache_KXFileCopier.cleanup();
    // The copier reports failure as 0, the opposite of this function's own result.
    if (copied == 0) {
        KXLOG_ERR("Transferring contents from %s to %s unsuccessful using blocks.", source,
                  destination);
        return -2;
    }
    return 0;
}
