/*
 * Copies a fixed set of folders and devices into a save folder with cp and later copies them back.
 * Save must succeed before Restore, which empties each folder before refilling it, then writes the
 * devices, and clears /tmp and the log last. Both stop at the first failure, so a failed Restore
 * can leave the state partly replaced.
 */
#include "bench/unit_state_support.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "bench/tool_run_support.h"
#include "platform/settings.h"
#include "tools/unitroot/empty_folder.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

// What an update changes. The stick's mount point and the FIFOs the root's
// runner holds open are left alone.
constexpr const char* kFolders[] = {"/fs/mp",     "/fs/rwdata", "/fs/images",  "/fs/sd",
                                    "/fs/Nuance", "/boot",      "/var/lib/qel"};
constexpr const char* kDevices[] = {"/dev/hd0", "/dev/hd0t177", "/dev/hd0t178", "/dev/hd0t180",
                                    "/dev/hd0t181"};

// Flattens a path into one file name, so that all copies sit side by side: "/dev/hd0t177" saved in
// F becomes "F/dev_hd0t177".
std::string Saved(const std::string& folder, const std::string& path) {
    std::string name = path.substr(1);
    for (char& c : name) {
        c = c == '/' ? '_' : c;
    }
    return folder + "/" + name;
}

}  // namespace

bool UnitState::Save(const std::string& folder, std::string* error) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    for (const char* d : kFolders) {
        if (!RunTool({"cp", "-a", "--sparse=always", d, Saved(folder, d)})) {
            *error = std::string("cannot save ") + d;
            return false;
        }
    }
    for (const char* d : kDevices) {
        // No -a here: with it cp would recreate a device node instead of reading the contents.
        if (!RunTool({"cp", "--sparse=always", d, Saved(folder, d)})) {
            *error = std::string("cannot save ") + d;
            return false;
        }
    }
    // Set after the last copy, so an object whose first Save failed refuses to restore.
    folder_ = folder;
    return true;
}

bool UnitState::Restore(const std::string& keepInTmp, std::string* error) const {
    if (folder_.empty()) {
        *error = "no saved state";
        return false;
    }
    for (const char* d : kFolders) {
        // Emptying first removes files an update added, which cp alone would leave behind. The
        // "/." makes cp copy the contents, hidden entries included, into the folder instead of
        // nesting the saved folder inside it.
        if (!unitroot::EmptyFolder(d, "", error) ||
            !RunTool({"cp", "-a", "--sparse=always", Saved(folder_, d) + "/.", d})) {
            *error = error->empty() ? std::string("cannot restore ") + d : *error;
            return false;
        }
    }
    for (const char* d : kDevices) {
        if (!RunTool({"cp", "--sparse=always", Saved(folder_, d), d})) {
            *error = std::string("cannot restore ") + d;
            return false;
        }
    }
    // Only the last part of the path is passed on: "/tmp/bench" keeps "bench". The saved state has
    // to lie under that entry to be restored again.
    if (!unitroot::EmptyFolder("/tmp", fs::path(keepInTmp).filename().string(), error)) {
        return false;
    }
    // Emptied rather than removed: this process may hold it open for appending too.
    if (!qel::LogFile().empty() && ::truncate(qel::LogFile().c_str(), 0) != 0 && errno != ENOENT) {
        *error = qel::LogFile() + " cannot be emptied";
        return false;
    }
    return true;
}

}  // namespace bench
