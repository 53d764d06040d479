#include "install/archive/archive_extract.h"

#include <vector>

#include "frame/ovra_globals.h"
#include "frame/util/ovra_file_utils.h"
#include "install/archive/archive_members.h"
#include "install/archive/checked_untar.h"
#include "install/installer_result.h"
#include "platform/command_execute.h"
#include "platform/kxlog.h"

namespace {

// Options of every listing: numeric owners and escaped names keep one member a
// line with a fixed number of fields before its name.
const std::vector<std::string> kListOptions = {"--numeric-owner", "--quoting-style=escape",
                                               "--full-time"};

// Lists `archive` and checks the listing; true when it passes.
bool ListingPasses(const std::string& archive) {
    std::vector<std::string> argv = {"tar", "-t", "-v", "-z", "-f", archive};
    argv.insert(argv.end(), kListOptions.begin(), kListOptions.end());
    const CommandOutcome outcome = Command_Run(argv, true);
    if (!outcome.Succeeded()) {
        KXLOG_ERR("SWHOOK:: Unable to list the members of %s", archive.c_str());
        return false;
    }
    if (outcome.output.size() >= kMaxCommandOutput) {
        KXLOG_ERR("SWHOOK:: Member list of %s is too long", archive.c_str());
        return false;
    }
    std::string refused;
    if (!OVRA_CheckArchiveListing(outcome.output, &refused)) {
        KXLOG_ERR(
            "SWHOOK:: Archive %s refused: member %s leaves the extraction directory or is "
            "no regular file",
            archive.c_str(), refused.c_str());
        return false;
    }
    return true;
}

}  // namespace

int OVRA_CheckArchiveMembers(const std::string& archive) {
    KXLOG_ENTER();
    const int result = ListingPasses(archive) ? 0 : PKG_UNTAR_FAILURE;
    KXLOG_EXIT();
    return result;
}

int OVRA_Untar_Files(OVRA_Installer* installer, const char* archive, const char* dir) {
    (void)installer;
    KXLOG_ENTER();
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
    KXLOG_EXIT();
    return result;
}

int OVRA_Untar_Member(const std::string& archive, const std::string& dir,
                      const std::string& member) {
    KXLOG_ENTER();
    int result = -2;
    if (!OVRA_IsSafeMemberName(member)) {
        KXLOG_ERR("SWHOOK:: Member name %s leaves the extraction directory", member.c_str());
    } else if (OVRA_CheckedUntar(archive, dir, member)) {
        result = 0;
    }
    KXLOG_EXIT();
    return result;
}
