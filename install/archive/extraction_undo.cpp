#include "install/archive/extraction_undo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The name's components without empty and "." ones: "./a//b" and "a/b" are one path.
std::vector<std::string> Components(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

}  // namespace

void ExtractionUndo::Note(const TarMember& member) {
    const std::vector<std::string> parts = Components(member.name);
    const size_t dirs = member.directory || parts.empty() ? parts.size() : parts.size() - 1;
    std::string path;
    for (size_t i = 0; i < parts.size(); ++i) {
        path += (i == 0 ? "" : "/") + parts[i];
        if (i >= dirs) {
            files_.push_back(path);
        } else if (seenDirs_.insert(path).second) {
            // Seen here first: only something that was there before can exist now.
            struct stat st;
            if (::lstat((dir_ + "/" + path).c_str(), &st) != 0 && errno == ENOENT) {
                createdDirs_.push_back(path);
            }
        }
    }
}

void ExtractionUndo::Undo() const {
    for (const std::string& file : files_) {
        const std::string path = dir_ + "/" + file;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            (void)::unlink(
                path.c_str());  // best effort: what cannot go stays for the caller's cleanup
        }
    }
    for (auto it = createdDirs_.rbegin(); it != createdDirs_.rend(); ++it) {
        (void)::rmdir((dir_ + "/" + *it).c_str());  // a directory that is not empty stays
    }
}
