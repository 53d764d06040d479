/*
 * Files the verified Version.inf text of an installed package, for utilities among the active
 * records and for other types among the pending ones. The text comes from the record in memory,
 * not from a file. File name and text are both tested before anything is deleted, so a record
 * refused here leaves the directories as they were.
 */
#include "install/checks/version_record_filing.h"

#include <string>

#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_fs_flush.h"
#include "frame/util/ovra_version_records.h"
#include "install/log_scope.h"
#include "install/manifest/package_paths.h"
#include "platform/kxlog.h"
#include "platform/unit_control.h"

int OVRA_SetVerInfo_QPN(const OVRA_InfData& record) {
    OVRA_LOG_SCOPE();
    if (!OVRA_IsPlainFileName(record.version_file_name)) {
        KXLOG_ERR("Version file name %s of QPN %s names no record file",
                  record.version_file_name.c_str(), record.part_number.c_str());
        return -2;
    }
    if (record.verified_text.empty()) {
        KXLOG_ERR("No verified version file of QPN %s to record", record.part_number.c_str());
        return -2;
    }

    const char* dir = OVRA_PENDING_DIR;
    // A substring test, so "PopUpUtility" counts as a utility as well.
    if (record.type.find("Utility") != std::string::npos) {
        // A utility is active at once and replaces the utilities of its type.
        if (OVRA_DeleteVersionFiles(record.type) == 0) {
            KXLOG_INFO("Older Version.inf Files are deleted in .Version Folder of %s type",
                       record.type.c_str());
        }
        // Switched after the deletion above, which must come before the write: the new record is
        // of the same type and would be deleted too.
        dir = OVRA_VERSION_DIR;
    }
    const std::string destination = std::string(dir) + record.version_file_name;
    KXLOG_INFO("Renamed Filename %s", destination.c_str());
    if (qel::WriteFileAtomic(destination, record.verified_text) != 0) {
        KXLOG_ERR("Unable to write %s", destination.c_str());
        return -2;
    }
    // Flushed before 0 is returned, so the caller hears of success only after the flush call.
    OVRA_FlushFileSystems();
    return 0;
}
