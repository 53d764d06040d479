/*
 * Plays the insertion and removal of a USB stick through files and FIFO records. InsertStick and
 * RemoveStick change the mount point and the mount object first and write the record last, so that
 * a reader woken by it finds the new state in place. AnnounceToNewReader empties both FIFOs and
 * repeats the mount record for a stick that is in. The first failing step ends a call with its
 * reason in *error; steps already done are not undone.
 */
#include "tools/sim/stick.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/unique_fd.h"
#include "tools/unitroot/empty_folder.h"

namespace quarv_sim {

namespace fs = std::filesystem;

namespace {

std::string MountRecord() {
    return std::string("@umass0\nmount::") + kStickMountPoint + "\n";
}

// Reads away whatever waits in the FIFO `path` (the runner keeps a writer
// open, so an empty FIFO answers EAGAIN rather than end of file). Nothing
// waits in a FIFO that is not there.
bool DrainFifo(const std::string& path, std::string* error) {
    qel::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno == ENOENT) {
            return true;
        }
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof(buffer));
        if (n > 0) {
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means that no writer has the FIFO open, EAGAIN that one does but nothing is
        // waiting; either way it is drained.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        *error = path + ": " + std::strerror(errno);
        return false;
    }
}

}  // namespace

bool WriteRecord(const std::string& path, const std::string& record, std::string* error) {
    // Opened this way, a FIFO that nobody holds open for reading fails at once instead of blocking
    // until a reader comes.
    qel::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const ssize_t n = ::write(fd.Get(), record.data(), record.size());
    if (n != static_cast<ssize_t>(record.size())) {
        *error = path + ": " + (n < 0 ? std::strerror(errno) : "short write");
        return false;
    }
    return true;
}

bool InsertStick(const std::string& folder, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        *error = folder + ": not a folder";
        return false;
    }
    // A stick laid out on the mount point itself must skip this block, since emptying the target
    // would delete the very files to be announced.
    if (!fs::equivalent(folder, kStickMountPoint, ec)) {
        if (!unitroot::EmptyFolder(kStickMountPoint, "", error)) {
            return false;
        }
        fs::copy(folder, kStickMountPoint,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                     fs::copy_options::overwrite_existing,
                 ec);
        if (ec) {
            *error = "copying " + folder + ": " + ec.message();
            return false;
        }
    }
    std::ofstream obj(kStickPpsObject, std::ios::trunc);
    obj << MountRecord();
    // Closing flushes the buffer, so a write that fails only now still shows in the check below.
    obj.close();
    if (!obj) {
        *error = std::string(kStickPpsObject) + ": cannot be written";
        return false;
    }
    return WriteRecord(kPpsMountChanges, MountRecord(), error);
}

bool RemoveStick(std::string* error) {
    if (!unitroot::EmptyFolder(kStickMountPoint, "", error)) {
        return false;
    }
    std::error_code ec;
    // Removing an object that does not exist sets no error, so a missing mount object does not
    // stop the ejection record.
    fs::remove(kStickPpsObject, ec);
    if (ec) {
        *error = std::string(kStickPpsObject) + ": " + ec.message();
        return false;
    }
    return WriteRecord(kEjectDevice, kStickMountPoint, error);
}

bool AnnounceToNewReader(bool inserted, std::string* error) {
    // Draining comes first; done after the announcement it would swallow the new record too.
    if (!DrainFifo(kPpsMountChanges, error) || !DrainFifo(kEjectDevice, error)) {
        return false;
    }
    return !inserted || WriteRecord(kPpsMountChanges, MountRecord(), error);
}

}  // namespace quarv_sim
