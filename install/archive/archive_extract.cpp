/*
 * Works out how many bytes an extraction may write from the sizes a version record lists, and runs
 * the extraction of a whole archive or of one member. Both extraction calls do their own checks
 * first and then hand over to OVRA_CheckedUntar, where an empty member name selects the whole
 * archive.
 */
#include "install/archive/archive_extract.h"

#include <algorithm>

#include "frame/ovra_globals.h"
#include "frame/util/ovra_file_utils.h"
#include "install/archive/archive_members.h"
#include "install/archive/checked_untar.h"
#include "install/checks/version_inf.h"
#include "install/installer_result.h"
#include "install/log_scope.h"
#include "platform/kxlog.h"

uint64_t OVRA_ExtractionLimit(const OVRA_InfData& record) {
    uint64_t limit = OVRA_VERSION_FILE_MAX_BYTES;
    // Clamped so that a larger count in the record can't index past the lists.
    const uint32_t count = std::min(record.file_count, kOvraInfMaxFiles);
    for (uint32_t i = 0; i < count; ++i) {
        // Adds no more than what is left up to kNoLimit, so huge listed sizes can't wrap the sum
        // to a small one. Files of 1000 and 2000 bytes give 262144 + 3000 = 265144.
        limit += std::min(record.file_size[i], MemberWriter::kNoLimit - limit);
    }
    return limit;
}

uint64_t OVRA_ListedSize(const OVRA_InfData& record, const std::string& name) {
    const uint32_t count = std::min(record.file_count, kOvraInfMaxFiles);
    for (uint32_t i = 0; i < count; ++i) {
        if (record.file_name[i] == name) {
            return record.file_size[i];
        }
    }
    return 0;
}

int OVRA_Untar_Files(OVRA_Installer* installer, const char* archive, const char* dir,
                     uint64_t maxBytes) {
    (void)installer;
    OVRA_LOG_SCOPE();
    int result = PKG_UNTAR_FAILURE;
    if (g_eCallActive) {
        // OVRA_IsDirPresent gives 0 for a directory that exists; the null tests stand before it so
        // that it never gets a null path.
        KXLOG_ERR("SWHOOK:: eCall is activated, can't execute untar");
    } else if (archive == nullptr || dir == nullptr || OVRA_IsDirPresent(dir) != 0) {
        KXLOG_ERR("Destination %s Directory for Untarring does not exist.",
                  dir != nullptr ? dir : "(null)");
    } else if (OVRA_CheckedUntar(archive, dir, "", maxBytes)) {
        KXLOG_INFO("Success in Untarring.");
        result = 0;
    } else {
        KXLOG_ERR("Error in Untarring.");
    }
    return result;
}

int OVRA_Untar_Member(const std::string& archive, const std::string& dir, const std::string& member,
                      uint64_t maxBytes) {
    OVRA_LOG_SCOPE();
    int result = -2;
    // This also refuses an empty name, which OVRA_CheckedUntar would take as a request for the
    // whole archive.
    if (!OVRA_IsSafeMemberName(member)) {
        KXLOG_ERR("SWHOOK:: Member name %s leaves the extraction directory", member.c_str());
    } else if (OVRA_CheckedUntar(archive, dir, member, maxBytes)) {
        result = 0;
    }
    return result;
}
