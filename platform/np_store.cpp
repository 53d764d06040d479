/*
 * Keeps one checksummed file per notification and hands its value back only if the whole file
 * proves consistent. StoreValue builds header and data in memory, seals them with the checksum and
 * lets WriteFileAtomic replace the file. LoadValue reads the file back and repeats the same
 * checksum over it. Writers need the notification's lock, because the clean-up of temporary files
 * before a store would otherwise delete one that another writer is still filling.
 */
#include "platform/np_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/crc32.h"
#include "platform/kxlog.h"
#include "platform/np_names.h"
#include "platform/unique_fd.h"
#include "platform/unit_control.h"

namespace qel {
namespace {

// Takes the header by value, so zeroing `crc` does not touch the caller's copy. Writer and reader
// both compute over a zero field, and the second call continues the first sum over the data.
uint32_t Checksum(StoredHeader hdr, const uint8_t* data, size_t length) {
    hdr.crc = 0;
    uint32_t crc = Crc32(0, &hdr, sizeof(hdr));
    return Crc32(crc, data, length);
}

// A writer killed between its temporary file and the rename leaves the
// temporary file behind; under the notification's lock no other writer is
// busy, so every such file of the name is left over. Once per name and process.
void RemoveLeftovers(const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The name is marked before the scan, so a folder that cannot be opened is not tried again
        // by this process.
        if (!done.insert(name).second) {
            return;
        }
    }
    // An encoded name holds no dot ('.' becomes %2E), so the prefix "abc.tmp." matches neither the
    // value file of a notification called "abc.tmp.x" nor the temporary files of "abcd".
    const std::string prefix = NotificationFileName(name) + ".tmp.";
    DIR* dir = ::opendir(kPersistDir);
    if (dir == nullptr) {
        return;
    }
    while (dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
            const std::string path = std::string(kPersistDir) + "/" + e->d_name;
            if (::unlink(path.c_str()) != 0) {
                KXLOG_WARN("Left-over %s cannot be removed: %s", path.c_str(),
                           std::strerror(errno));
            }
        }
    }
    ::closedir(dir);
}

bool ReadAll(int fd, std::vector<uint8_t>* out) {
    struct stat st;
    // The size is bounded before the buffer is allocated, so an oversized file cannot make the
    // process reserve memory for it.
    if (::fstat(fd, &st) != 0 || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > sizeof(StoredHeader) + kQelMaxPayload) {
        return false;
    }
    out->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out->size()) {
        const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended before the size fstat reported; a partly filled buffer is not
        // passed on.
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t length) {
    // The inversions before and after cancel out between chained calls, so summing two pieces in
    // turn gives the same result as summing them joined.
    return ~Crc32Steps(~crc, data, length);
}

std::string StoredPath(const std::string& name) {
    return std::string(kPersistDir) + "/" + NotificationFileName(name);
}

eQelStatus StoreValue(const std::string& name, uint32_t kind, uint32_t category, const void* data,
                      uint32_t length) {
    // The name limit keeps the memcpy below inside hdr.name and leaves at least one NUL of the
    // zeroed header after it.
    if (length > kQelMaxPayload || name.size() > kQelMaxNotificationName ||
        (length > 0 && data == nullptr)) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    if (!MakeDirs(kPersistDir)) {
        return QEL_STATUS_FAILURE;
    }
    RemoveLeftovers(name);
    StoredHeader hdr;
    std::memset(&hdr, 0, sizeof(hdr));
    hdr.magic = kStoredMagic;
    hdr.kind = kind;
    hdr.category = category;
    hdr.length = length;
    std::memcpy(hdr.name, name.data(), name.size());
    const auto* bytes = static_cast<const uint8_t*>(data);
    hdr.crc = Checksum(hdr, bytes, length);
    std::string content(reinterpret_cast<const char*>(&hdr), sizeof(hdr));
    if (length > 0) {
        content.append(reinterpret_cast<const char*>(bytes), length);
    }
    const std::string path = StoredPath(name);
    if (WriteFileAtomic(path, content) != 0) {
        KXLOG_ERR("%s cannot be stored at %s: %s", name.c_str(), path.c_str(),
                  std::strerror(errno));
        return QEL_STATUS_FAILURE;
    }
    return QEL_STATUS_SUCCESS;
}

bool LoadValue(const std::string& name, StoredValue* out) {
    const std::string path = StoredPath(name);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A value that was never stored is an ordinary case and is not logged, unlike a damaged one.
    if (!fd.Valid()) {
        return false;
    }
    std::vector<uint8_t> file;
    StoredHeader hdr;
    if (!ReadAll(fd.Get(), &file) || file.size() < sizeof(hdr)) {
        KXLOG_WARN("%s: stored value at %s is damaged", name.c_str(), path.c_str());
        return false;
    }
    std::memcpy(&hdr, file.data(), sizeof(hdr));
    const uint8_t* data = file.data() + sizeof(hdr);
    hdr.name[sizeof(hdr.name) - 1] = '\0';
    // The length is compared before the checksum runs, so Checksum stays inside the buffer: a file
    // of 158 bytes must state 10 data bytes after its 148-byte header. The name must match as
    // well, so a file copied to another notification's path is refused.
    if (hdr.magic != kStoredMagic || hdr.length != file.size() - sizeof(hdr) || name != hdr.name ||
        hdr.crc != Checksum(hdr, data, hdr.length)) {
        KXLOG_WARN("%s: stored value at %s is damaged", name.c_str(), path.c_str());
        return false;
    }
    // `out` is written only after the checks have passed; on false the caller's value is
    // unchanged.
    out->kind = hdr.kind;
    out->category = hdr.category;
    out->data.assign(data, data + hdr.length);
    return true;
}

}  // namespace qel
