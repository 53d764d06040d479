#include "install/archive/archive_extract.h"

#include "frame/ovra_globals.h"
#include "frame/util/ovra_file_utils.h"
#include "install/archive/archive_members.h"
#include "install/archive/checked_untar.h"
#include "install/installer_result.h"
#include "install/log_scope.h"
#include "platform/kxlog.h"

int OVRA_Untar_Files(OVRA_Installer* installer, const char* archive, const char* dir) {
    (void)installer;
    OVRA_LOG_SCOPE();
    int result = PKG_UNTAR_FAILURE;
    if (g_eCallActive) {
        KXLOG_ERR("SWHOOK:: eCall is activated, can't execute untar");
    } else if (archive == nullptr || dir == nullptr || OVRA_IsDirPresent(dir) != 0) {
        KXLOG_ERR("Destination %s Directory for Untarring does not exist.",
                  dir != nullptr ? dir : "(null)");
    } else if (OVRA_CheckedUntar(archive, dir, "")) {
        KXLOG_INFO("Success in Untarring.");
        result = 0;
    } else {
        KXLOG_ERR("Error in Untarring.");
    }
    return result;
}

int OVRA_Untar_Member(const std::string& archive, const std::string& dir,
                      const std::string& member) {
    OVRA_LOG_SCOPE();
    int result = -2;
    if (!OVRA_IsSafeMemberName(member)) {
        KXLOG_ERR("SWHOOK:: Member name %s leaves the extraction directory", member.c_str());
    } else if (OVRA_CheckedUntar(archive, dir, member)) {
        result = 0;
    }
    return result;
}
