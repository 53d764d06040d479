/*
 * Moves whole blocks between a buffer and a descriptor, and answers the geometry request from the
 * same device size. readblock and writeblock both go through Transfer, which cuts the request to
 * the device with BlocksInside and then has TransferAll loop until those bytes are moved. pread
 * and pwrite take explicit offsets, so the descriptor's file position is neither used nor changed.
 * devctl computes a geometry from the size, then lets a control file replace it. Nothing is kept
 * between calls.
 */
#include "platform/blockdev.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>

#include "platform/unit_control.h"

namespace {

constexpr uint32_t kSectorBytes = 512;
// One full cylinder is 64 x 32 x 512 bytes = 1 MiB.
constexpr uint32_t kHeads = 64;
constexpr uint32_t kSectorsPerTrack = 32;

// The size that bounds transfers on fd; devices of unknown size (pipes,
// character devices) bound nothing.
bool DeviceBound(int fd, uint64_t* size) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    // DeviceBytes refuses other file types with ENOTTY, so they are sorted out here and get the
    // largest possible bound instead.
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        return qel::DeviceBytes(fd, size) == 0;
    }
    *size = UINT64_MAX;
    return true;
}

// Number of whole blocks of a transfer that lie inside the device; -1 on a bad request.
int64_t BlocksInside(int fd, size_t blksize, unsigned block, int numblks, const void* buff) {
    if (blksize == 0 || numblks < 0 || buff == nullptr) {
        errno = EINVAL;
        return -1;
    }
    uint64_t size = 0;
    if (!DeviceBound(fd, &size)) {
        return -1;
    }
    // Widened before multiplying, so a large block number does not wrap at 32 bits.
    const uint64_t offset = static_cast<uint64_t>(block) * blksize;
    if (offset >= size) {
        return 0;
    }
    // The division drops a partial last block: with 1000 bytes and 512-byte blocks, two blocks
    // from block 0 give 1, and block 1 gives 0. The comparison is unsigned and comes before the
    // cast, because an unbounded device can give a value too big for int64_t.
    const uint64_t fit = (size - offset) / blksize;
    return fit < static_cast<uint64_t>(numblks) ? static_cast<int64_t>(fit) : numblks;
}

// Moves exactly `len` bytes at `offset` with `io` (pread or pwrite); false with
// errno on failure or end of file.
template <typename Buffer, typename Io>
bool TransferAll(int fd, Buffer* data, size_t len, off_t offset, Io io) {
    // A call may move fewer bytes than asked, so the loop advances pointer and offset by what was
    // moved. On failure, earlier rounds have already taken effect.
    while (len > 0) {
        const ssize_t n = io(fd, data, len, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

template <typename Buffer, typename Io>
int Transfer(int fd, size_t blksize, unsigned block, int numblks, Buffer* buff, Io io) {
    // The direction follows from the buffer type: writeblock passes const char, readblock plain
    // char.
    const bool write = std::is_const<Buffer>::value;
    const int64_t blocks = BlocksInside(fd, blksize, block, numblks, buff);
    if (blocks < 0) {
        return -1;
    }
    // Nothing fits: a read reports 0 as end of device, a write fails, but a write of zero blocks
    // still succeeds with 0.
    if (blocks == 0) {
        if (write && numblks > 0) {
            errno = ENOSPC;
            return -1;
        }
        return 0;
    }
    const off_t offset = static_cast<off_t>(static_cast<uint64_t>(block) * blksize);
    if (!TransferAll(fd, buff, static_cast<size_t>(blocks) * blksize, offset, io)) {
        return -1;
    }
    return static_cast<int>(blocks);
}

// Tests give a device another geometry with the control file
// "geometry.<device name>": cylinders, heads, sectors per track, bytes per sector.
bool GeometryOverride(int fd, QelDriveGeometry* geometry) {
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink adds no terminator, hence the byte held back for it.
    const ssize_t n = ::readlink(link, target, sizeof(target) - 1);
    if (n <= 0) {
        return false;
    }
    target[n] = '\0';
    const char* name = std::strrchr(target, '/');
    name = name != nullptr ? name + 1 : target;
    std::ifstream in(qel::ControlPath(std::string("geometry.") + name));
    unsigned long c = 0, h = 0, s = 0, b = 0;
    // All four numbers must parse before any is stored, so a missing or short control file leaves
    // the computed geometry untouched.
    if (!(in >> c >> h >> s >> b)) {
        return false;
    }
    geometry->cylinders = static_cast<uint32_t>(c);
    geometry->heads = static_cast<uint32_t>(h);
    geometry->sectorsPerTrack = static_cast<uint32_t>(s);
    geometry->bytesPerSector = static_cast<uint32_t>(b);
    return true;
}

}  // namespace

int readblock(int fd, size_t blksize, unsigned block, int numblks, void* buff) {
    return Transfer(fd, blksize, block, numblks, static_cast<char*>(buff), ::pread);
}

int writeblock(int fd, size_t blksize, unsigned block, int numblks, const void* buff) {
    return Transfer(fd, blksize, block, numblks, static_cast<const char*>(buff), ::pwrite);
}

int devctl(int fd, int dcmd, void* data, size_t nbytes, int* info) {
    if (info != nullptr) {
        *info = 0;
    }
    if (dcmd != QEL_DCMD_BLK_GEOMETRY) {
        errno = ENOTTY;
        return ENOTTY;
    }
    if (data == nullptr || nbytes < sizeof(QelDriveGeometry)) {
        errno = EINVAL;
        return EINVAL;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        errno = ENOTTY;
        return ENOTTY;
    }
    uint64_t bytes = 0;
    if (qel::DeviceBytes(fd, &bytes) != 0) {
        return errno;
    }
    QelDriveGeometry geometry = qel::GeometryForBytes(bytes);
    // The result is ignored on purpose: without an override the computed geometry stands.
    GeometryOverride(fd, &geometry);
    std::memcpy(data, &geometry, sizeof(geometry));
    return 0;
}

namespace qel {

int DeviceBytes(int fd, uint64_t* bytes) {
    struct stat st;
    if (bytes == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        return -1;
    }
    // st_size does not give the capacity of a block device, so the kernel is asked for it.
    if (S_ISBLK(st.st_mode)) {
        return ::ioctl(fd, BLKGETSIZE64, bytes) == 0 ? 0 : -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = ENOTTY;
        return -1;
    }
    *bytes = static_cast<uint64_t>(st.st_size);
    return 0;
}

QelDriveGeometry GeometryForBytes(uint64_t bytes) {
    QelDriveGeometry g;
    // Clears deviceType and the reserved words too, since devctl copies the whole struct to the
    // caller.
    std::memset(&g, 0, sizeof(g));
    g.bytesPerSector = kSectorBytes;
    const uint64_t sectors = bytes / kSectorBytes;
    const uint64_t perCylinder = static_cast<uint64_t>(kHeads) * kSectorsPerTrack;
    uint64_t cylinders = sectors;
    // 8 MiB is 16384 sectors, a multiple of 2048, giving 8 cylinders; one sector more gives 16385
    // cylinders with one head and one sector per track. Size 0 takes the first branch with 0
    // cylinders.
    if (sectors % perCylinder == 0) {
        g.heads = kHeads;
        g.sectorsPerTrack = kSectorsPerTrack;
        cylinders = sectors / perCylinder;
    } else {
        g.heads = 1;
        g.sectorsPerTrack = 1;
    }
    g.cylinders = cylinders > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cylinders);
    return g;
}

}  // namespace qel
