#include "install/archive/extraction_undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void ExtractionUndo::Undo(int dirFd) const {
    for (const std::string& file : files_) {
        struct stat st;
        if (::fstatat(dirFd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
            // Best effort: what cannot go stays for the caller's clean-up.
            (void)::unlinkat(dirFd, file.c_str(), 0);
        }
    }
    for (auto it = createdDirs_.rbegin(); it != createdDirs_.rend(); ++it) {
        (void)::unlinkat(dirFd, it->c_str(), AT_REMOVEDIR);  // one that is not empty stays
    }
}
