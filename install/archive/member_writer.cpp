/*
 * Each member goes through DirectoryOf, which walks or makes its folders from the descriptor that
 * Open holds; a file then takes BeginFile, Write calls adding up to its size, and EndFile.
 * Directory modes are only collected on the way and applied by Finish, which must come after the
 * last file. Alongside, each file is announced to the digest worker, its progress reported and its
 * final identity handed over. Error() keeps the first failure, after which the caller can drop the
 * digests and undo what was created.
 */
#include "install/archive/member_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "install/archive/archive_members.h"

namespace {

// O_NOFOLLOW guards only the last component of a path, which is enough because each openat is
// given a single component.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Read and write: the digest worker reads each file back through a duplicate.
constexpr int kFileFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// Joins the first count parts: {"a", "b", "c"} with 2 gives "a/b", and a count of 0 gives an empty
// string.
std::string Joined(const std::vector<std::string>& parts, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) {
        path += (i == 0 ? "" : "/") + parts[i];
    }
    return path;
}

std::string ErrnoText() {
    return std::strerror(errno);
}

// As tar run by root keeps a member's permission bits exactly; anyone else keeps
// no set-id bits.
mode_t ModeOf(uint32_t mode) {
    // A mode of 04755 stays 04755 for root and becomes 0755 for anyone else.
    return static_cast<mode_t>(mode & (::geteuid() == 0 ? 07777u : 0777u));
}

}  // namespace

bool MemberWriter::Fail(const std::string& why) {
    if (error_.empty()) {
        error_ = why;
    }
    return false;
}

bool MemberWriter::Open(const std::string& dir) {
    // The only path resolved as a whole; later lookups start from this descriptor, so renaming the
    // directory does not redirect them.
    dir_.Reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_.Valid()) {
        return Fail("the directory " + dir + " cannot be opened: " + ErrnoText());
    }
    return true;
}

// The descriptor returned is borrowed: dir_ or cachedFd_ owns it, and the next lookup of another
// path may close it, so callers must neither close nor keep it.
int MemberWriter::DirectoryOf(const std::vector<std::string>& parts, size_t count) {
    if (count == 0) {
        return dir_.Get();
    }
    const std::string path = Joined(parts, count);
    if (cachedFd_.Valid() && cachedPath_ == path) {
        return cachedFd_.Get();
    }
    // Cleared before the walk, so a failure halfway leaves no path paired with the wrong
    // descriptor.
    cachedFd_.Reset();
    cachedPath_.clear();
    qel::UniqueFd current;
    int at = dir_.Get();
    for (size_t i = 0; i < count; ++i) {
        const char* part = parts[i].c_str();
        int fd = ::openat(at, part, kDirFlags);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(at, part, 0777) == 0) {
                // Noted only when this call made it, so Undo leaves directories that stood before.
                // Walking downwards notes "a" before "a/b", the order Undo relies on when it goes
                // backwards.
                undo_.NoteDirectory(Joined(parts, i + 1));
            } else if (errno != EEXIST) {
                // EEXIST is no failure here: something appeared since the first openat, and the
                // second one decides whether it is a directory.
                Fail("directory " + Joined(parts, i + 1) + " cannot be made: " + ErrnoText());
                return -1;
            }
            fd = ::openat(at, part, kDirFlags);
        }
        if (fd < 0) {
            // A link or a file where a directory must be: never followed, never replaced.
            Fail("member path " + Joined(parts, i + 1) + " is no directory: " + ErrnoText());
            return -1;
        }
        // Closes the level above, which is no longer needed once its child is open; dir_ is not
        // held by current and stays open.
        current.Reset(fd);
        at = fd;
    }
    cachedFd_ = std::move(current);
    cachedPath_ = path;
    return cachedFd_.Get();
}

bool MemberWriter::Directory(const TarMember& member) {
    const std::vector<std::string> parts = OVRA_MemberComponents(member.name);
    if (DirectoryOf(parts, parts.size()) < 0) {
        return false;
    }
    ++members_;
    // The extraction directory itself ("./") keeps its mode: it is not the package's.
    if (!parts.empty()) {
        // A directory listed twice is entered twice, and Finish applies the modes in order, so the
        // later one wins.
        dirModes_.emplace_back(Joined(parts, parts.size()), ModeOf(member.mode));
    }
    return true;
}

int MemberWriter::CreateFile(int parent, const std::string& name, const std::string& path,
                             mode_t mode) {
    // Set-id bits are left out here and come with the fchmod in EndFile, once the contents are
    // complete.
    int fd = ::openat(parent, name.c_str(), kFileFlags, mode & 0777);
    if (fd < 0 && errno == EEXIST) {
        // What stands there goes first, as tar replaces it: a file or a link (never
        // followed), or an empty directory.
        struct stat st;
        const bool known = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        const bool isDir = known && S_ISDIR(st.st_mode);
        if (known && S_ISREG(st.st_mode)) {
            // An earlier member of this name, or a file of an earlier extraction.
            const FileIdentity replaced = OVRA_FileIdentity(st);
            // Done before the unlink, because the file system may give the freed inode number to
            // the new file.
            digests_.Forget(replaced);
            OVRA_ForgetExtractedDigest(replaced);
        }
        // AT_REMOVEDIR fails on a directory with contents, so a file member cannot wipe out a
        // tree.
        if (::unlinkat(parent, name.c_str(), isDir ? AT_REMOVEDIR : 0) != 0) {
            Fail("member " + path + " cannot replace what stands there: " + ErrnoText());
            return -1;
        }
        // Tried once more, still with O_EXCL: if something has taken the name again, the member
        // fails rather than opening it.
        fd = ::openat(parent, name.c_str(), kFileFlags, mode & 0777);
    }
    if (fd < 0) {
        Fail("member " + path + " cannot be created: " + ErrnoText());
    }
    return fd;
}

bool MemberWriter::BeginFile(const TarMember& member) {
    const std::vector<std::string> parts = OVRA_MemberComponents(member.name);
    const size_t slash = member.name.rfind('/');
    // Taken from the raw name to catch endings that name a directory: "a/b/" gives an empty last
    // part and "a/." gives ".".
    const std::string last = member.name.substr(slash == std::string::npos ? 0 : slash + 1);
    if (parts.empty() || last.empty() || last == ".") {
        return Fail("regular file " + member.name + " names a directory");
    }
    // written_ never passes maxBytes_, so the subtraction cannot wrap as a sum could. With a limit
    // of 100 and 70 written, a member of 30 passes and one of 31 is refused before anything is
    // created for it.
    if (member.size > maxBytes_ - written_) {
        overLimit_ = true;
        return Fail("member " + member.name + " would write more than the " +
                    std::to_string(maxBytes_) + " bytes the package may hold");
    }
    const int parent = DirectoryOf(parts, parts.size() - 1);
    if (parent < 0) {
        return false;
    }
    filePath_ = Joined(parts, parts.size());
    fileMode_ = ModeOf(member.mode);
    const int fd = CreateFile(parent, parts.back(), filePath_, fileMode_);
    if (fd < 0) {
        return false;
    }
    file_.Reset(fd);
    writeback_ = qel::WritebackPacer(fd);
    undo_.NoteFile(filePath_);
    fileSize_ = member.size;
    fileLeft_ = member.size;
    // The duplicate shares the file offset with file_, so the worker has to read at explicit
    // offsets to leave the writer's position alone. If fcntl fails, the file is still written but
    // gets no digest.
    digests_.BeginFile(qel::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), member.size);
    ++members_;
    return true;
}

bool MemberWriter::Write(const uint8_t* data, size_t len) {
    if (!file_.Valid() || len > fileLeft_) {
        return Fail("member " + filePath_ + " gets more data than its header says");
    }
    fileLeft_ -= len;
    written_ += len;
    // The file's total once this chunk is in: with 100 bytes declared and none written yet, a
    // chunk of 40 leaves 60 and gives 40.
    const uint64_t end = fileSize_ - fileLeft_;
    while (len > 0) {
        // A write may take only part of the chunk, so the loop goes on with the rest.
        const ssize_t n = ::write(file_.Get(), data, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Fail("member " + filePath_ + " cannot be written: " + ErrnoText());
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    writeback_.Wrote(end);
    // Reported only after the whole chunk is written, so the worker never reads past what is in
    // the file.
    digests_.Written(end);
    return true;
}

bool MemberWriter::EndFile() {
    if (!file_.Valid() || fileLeft_ != 0) {
        return Fail("member " + filePath_ + " ends before its data");
    }
    writeback_.Ended(fileSize_);
    // Without umask, as tar run by root: the mode the archive gives.
    const bool moded = ::fchmod(file_.Get(), fileMode_) == 0;
    // Kept because fstat and Close below may overwrite errno before the mode failure is reported.
    const int saved = errno;
    // The file as it stands now, mode and all, is the one its digest is of.
    struct stat st;
    std::optional<FileIdentity> identity;
    // fchmod moves the change time, which is part of the identity, so a stat taken earlier would
    // not match the finished file.
    if (moded && ::fstat(file_.Get(), &st) == 0) {
        identity = OVRA_FileIdentity(st);
    }
    // Called even when the mode failed, so the worker is not left waiting for this file's end.
    digests_.EndFile(identity);
    // Some file systems report a failed write only at close, so its result counts as a write
    // error.
    if (file_.Close() != 0) {
        return Fail("member " + filePath_ + " cannot be written: " + ErrnoText());
    }
    if (!moded) {
        errno = saved;
        return Fail("member " + filePath_ + " cannot take its mode: " + ErrnoText());
    }
    return true;
}

bool MemberWriter::Finish() {
    for (const auto& [path, mode] : dirModes_) {
        const std::vector<std::string> parts = OVRA_MemberComponents(path);
        // The path is walked again without following links, and the mode is set through the
        // descriptor, so it cannot land on a link's target.
        const int fd = DirectoryOf(parts, parts.size());
        if (fd < 0 || ::fchmod(fd, mode) != 0) {
            return Fail("directory " + path + " cannot take its mode: " + ErrnoText());
        }
    }
    cachedFd_.Reset();
    cachedPath_.clear();
    return true;
}

std::vector<ExtractedDigest> MemberWriter::TakeDigests() {
    // This ends the worker for good: files begun afterwards are written but get no digest.
    return digests_.Finish();
}

void MemberWriter::DropDigests() {
    digests_.Stop();
}

void MemberWriter::Undo() const {
    if (dir_.Valid()) {
        undo_.Undo(dir_.Get());
    }
}
