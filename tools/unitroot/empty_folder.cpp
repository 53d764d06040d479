/*
 * Deletes what a folder contains but spares the mounts inside it. EmptyFolder reads the mount
 * table once and hands the mount points to ClearTree, which skips them as it goes down the tree;
 * HoldsBoundFolder only asks whether that set is empty. Paths are compared as text, so a folder
 * has to be given as the absolute path that the mount table shows.
 */
#include "tools/unitroot/empty_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

namespace unitroot {

namespace {

// Mount points at or below `dir` (from /proc/self/mountinfo; octal escapes decoded).
std::set<std::string> MountsAtOrBelow(const std::string& dir) {
    std::set<std::string> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        if (!(fields >> id >> parent >> devno >> root >> point)) {
            continue;
        }
        std::string decoded;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                // A backslash and three octal digits make one character: "/a\040b" becomes "/a b".
                decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                decoded += point[i];
            }
        }
        // The added slash keeps neighbours out: for "/tmp", "/tmp/x" counts and "/tmpx" does not.
        if (decoded == dir || decoded.compare(0, dir.size() + 1, dir + "/") == 0) {
            mounts.insert(decoded);
        }
    }
    return mounts;
}

bool ClearTree(const std::string& dir, const std::string& keepName,
               const std::set<std::string>& mounts, std::string* error) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        *error = dir + ": cannot be read";
        return false;
    }
    bool ok = true;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || (!keepName.empty() && name == keepName)) {
            continue;
        }
        const std::string path = dir + "/" + name;
        if (mounts.count(path) != 0) {
            continue;
        }
        // lstat does not follow links, so a link to a folder is unlinked below and its target
        // stays untouched.
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            continue;  // gone already
        }
        if (S_ISDIR(st.st_mode)) {
            // The recursive call stands before `&& ok` so that an earlier failure does not skip
            // it. keepName is not passed down; it protects an entry of the top folder only.
            ok = ClearTree(path, "", mounts, error) && ok;
            // A folder that still holds a spared mount fails with ENOTEMPTY, which is expected; if
            // something inside could not be deleted, the recursive call has already reported it.
            if (::rmdir(path.c_str()) != 0 && errno != ENOTEMPTY && errno != EBUSY) {
                *error = path + ": cannot be removed";
                ok = false;
            }
        } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            *error = path + ": cannot be removed";
            ok = false;
        }
    }
    ::closedir(d);
    return ok;
}

}  // namespace

bool EmptyFolder(const std::string& dir, const std::string& keepName, std::string* error) {
    std::string ignored;
    std::string* why = error != nullptr ? error : &ignored;
    // A trailing slash would give paths such as "/tmp//x", which never equal a mount point in the
    // set. "/" itself is left as it is.
    const std::string base =
        dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
    return ClearTree(base, keepName, MountsAtOrBelow(base), why);
}

bool HoldsBoundFolder(const std::string& path) {
    const std::string base =
        path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    return !MountsAtOrBelow(base).empty();
}

}  // namespace unitroot
