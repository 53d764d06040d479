/*
 * Empties a folder but keeps the folder itself. DeleteEntries opens it and EmptyDirectory works
 * down the tree, deleting relative to open descriptors instead of rebuilt paths. A failure does
 * not stop the work: the remaining entries are still tried, and the last error recorded is
 * reported through errno.
 */
#include "platform/utility_delete_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/kxlog.h"
#include "platform/unique_fd.h"

namespace {

struct DirCloser {
    // closedir also closes the descriptor that fdopendir took over.
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool IsDirectoryEntry(int dirFd, const struct dirent* e) {
    // Some file systems do not fill in the type, and only then is the entry looked up. A link to a
    // folder does not count as a folder, so the link is removed and its target left alone.
    if (e->d_type != DT_UNKNOWN) {
        return e->d_type == DT_DIR;
    }
    struct stat st;
    return ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Empties the directory open on dirFd (which it takes over). Returns false on any failure.
bool EmptyDirectory(int dirFd, int depth, bool keepHidden, int& lastError) {
    DirHandle dir(::fdopendir(dirFd));
    if (!dir) {
        // Saved before the close, which may change errno; the descriptor is still ours when
        // fdopendir fails.
        lastError = errno;
        ::close(dirFd);
        return false;
    }
    // Names first, removal after: changing a directory while reading it may skip entries.
    std::vector<std::pair<std::string, bool>> entries;
    errno = 0;
    while (struct dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || (keepHidden && name[0] == '.')) {
            continue;
        }
        entries.emplace_back(std::move(name), IsDirectoryEntry(::dirfd(dir.get()), e));
    }
    bool ok = true;
    if (errno != 0) {
        lastError = errno;
        ok = false;
    }
    // Borrowed from `dir`, which closes it on return.
    const int fd = ::dirfd(dir.get());
    for (const auto& [name, isDir] : entries) {
        if (isDir) {
            // The top folder has depth 0. Each level keeps a descriptor open and a stack frame in
            // use, so the limit bounds both.
            if (depth >= kUtilityDeleteMaxDepth) {
                lastError = ELOOP;
                ok = false;
                continue;
            }
            // O_NOFOLLOW: an entry swapped for a link since it was listed is not entered.
            int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                lastError = errno;
                ok = false;
                continue;
            }
            // Hidden entries are kept only at the top level; inside a visible subfolder they have
            // to go too, or its removal would fail because it is not empty.
            if (!EmptyDirectory(sub, depth + 1, false, lastError)) {
                ok = false;
                continue;
            }
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
                lastError = errno;
                ok = false;
            }
        } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
            lastError = errno;
            ok = false;
        }
    }
    return ok;
}

int DeleteEntries(const char* path, bool keepHidden) {
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return -1;
    }
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        KXLOG_ERR("cannot open directory %s: errno %d", path, errno);
        return -1;
    }
    int lastError = 0;
    if (!EmptyDirectory(fd, 0, keepHidden, lastError)) {
        KXLOG_ERR("could not empty %s: errno %d", path, lastError);
        // Set after the log call, so that logging cannot replace the error the caller reads.
        errno = lastError;
        return -1;
    }
    return 0;
}

}  // namespace

int UtilityDeleteFiles(const char* path) {
    return DeleteEntries(path, false);
}

int UtilityDeleteVisibleFiles(const char* path) {
    return DeleteEntries(path, true);
}
