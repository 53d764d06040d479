/*
 * Remembers which paths await activation before an installation starts, so that a failed one can
 * delete just those that appeared since. The note and the take-back list the folders through the
 * same helper, so their paths compare as equal strings. The note must be written before the
 * installation creates its first file; a path created earlier would count as older and be kept.
 */
#include "install/sequence/pending_activation.h"

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "platform/kxlog.h"
#include "platform/read_file.h"
#include "platform/unit_control.h"

namespace {

const char* const kAwaitingPatterns[] = {"/fs/images/*_new.img", "/fs/rwdata/.Pending/*"};
const std::string kNotePath = std::string(OVRA_INSTALL_CACHE_DIR) + ".activation_before";
// The note lists paths of the two folders only: far below this.
constexpr size_t kNoteMaxBytes = 64 * 1024;

// A pattern that can't be listed is logged and the other one still counts, so the result may be
// partial.
std::vector<std::string> AwaitingActivation() {
    std::vector<std::string> all;
    for (const char* pattern : kAwaitingPatterns) {
        std::vector<std::string> paths;
        if (!OVRA_PathsMatching(pattern, paths)) {
            KXLOG_ERR("SWHOOK:: %s can't be listed", pattern);
        }
        all.insert(all.end(), paths.begin(), paths.end());
    }
    return all;
}

}  // namespace

void OVRA_NoteActivationBefore() {
    // One path per line; with nothing waiting, an empty note still replaces an older one.
    std::string note;
    for (const std::string& path : AwaitingActivation()) {
        note += path + "\n";
    }
    if (qel::WriteFileAtomic(kNotePath, note) != 0) {
        KXLOG_ERR("SWHOOK:: What awaits activation could not be noted in %s", kNotePath.c_str());
    }
}

void OVRA_ForgetActivationNote() {
    if (OVRA_IsFilePresent(kNotePath.c_str()) == 0) {
        OVRA_Remove_SingleFile(kNotePath.c_str());
    }
}

void OVRA_TakeBackActivationOfThisInstallation() {
    std::set<std::string> before;
    std::string note;
    if (qel::ReadRegularFile(kNotePath.c_str(), kNoteMaxBytes, note)) {
        std::istringstream lines(note);
        for (std::string line; std::getline(lines, line);) {
            before.insert(line);
        }
    }
    // If the note holds a_new.img and the folder now has a_new.img and b_new.img, only b_new.img
    // is removed.
    for (const std::string& path : AwaitingActivation()) {
        if (before.count(path) != 0) {
            KXLOG_INFO("SWHOOK:: %s awaits the activation of an earlier installation; kept",
                       path.c_str());
        } else if (OVRA_Remove_Files(path.c_str()) != 0) {
            KXLOG_ERR("SWHOOK:: %s could not be removed", path.c_str());
        }
    }
}
