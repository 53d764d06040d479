/*
 * Judges names and paths purely by their text, without asking the file system, so links are not
 * resolved.
 */
#include "install/manifest/package_paths.h"

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

bool OVRA_IsPathUnder(const std::string& dir, const std::string& path) {
    // A path equal to the directory itself fails on length: there must be something after the
    // prefix.
    if ((!dir.empty() && dir.back() != '/') || path.size() <= dir.size() ||
        path.compare(0, dir.size(), dir) != 0) {
        return false;
    }
    size_t start = dir.size();
    while (true) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        const std::string part = path.substr(start, end - start);
        // An empty part means a leading, doubled or trailing separator: with dir "/c/", "/c/a//b"
        // yields "a", then "", and fails. For "/c/a/" the last round starts at the path's end and
        // also finds "".
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (end == path.size()) {
            return true;
        }
        start = end + 1;
    }
}

bool OVRA_IsUsableFileName(const std::string& name) {
    return !name.empty() && name != "." && name != "..";
}

bool OVRA_IsPlainFileName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name[0] != '.';
}
