/*
 * Deletes a folder's entries one after another, each with its whole subtree, and stops at the
 * first error.
 */
#include "tools/sim/empty_folder.h"

#include <filesystem>
#include <system_error>

namespace quarv_sim {

namespace fs = std::filesystem;

bool EmptyFolder(const std::string& dir, const std::string& keepName, std::string* error) {
    std::error_code ec;
    // One error code serves opening, stepping and removing, so a folder that can't be opened also
    // ends at the check below.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!keepName.empty() && it->path().filename() == keepName) {
            continue;
        }
        fs::remove_all(it->path(), ec);
        if (ec) {
            break;
        }
    }
    if (ec) {
        *error = dir + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace quarv_sim
