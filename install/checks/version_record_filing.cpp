#include "install/checks/version_record_filing.h"

#include <string>

#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_version_records.h"
#include "install/log_scope.h"
#include "install/manifest/package_paths.h"
#include "platform/kxlog.h"

int OVRA_SetVerInfo_QPN(const OVRA_InfData& record) {
    OVRA_LOG_SCOPE();
    if (!OVRA_IsPlainFileName(record.version_file_name)) {
        KXLOG_ERR("Version file name %s of QPN %s names no record file",
                  record.version_file_name.c_str(), record.part_number.c_str());
        return -2;
    }
    const std::string source = "/tmp/" + record.version_file_name;
    KXLOG_INFO("Renamed Filename %s", source.c_str());

    const char* dir = OVRA_PENDING_DIR;
    if (record.type.find("Utility") != std::string::npos) {
        // A utility is active at once and replaces the utilities of its type.
        if (OVRA_DeleteVersionFiles(record.type) == 0) {
            KXLOG_INFO("Older Version.inf Files are deleted in .Version Folder of %s type",
                       record.type.c_str());
        }
        dir = OVRA_VERSION_DIR;
    }
    const std::string destination = std::string(dir) + record.version_file_name;
    return OVRA_CopyFile(source.c_str(), destination.c_str()) == 0 ? 0 : -2;
}
