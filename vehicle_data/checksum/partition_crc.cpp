/*
 * Computes a running CRC over a file or device with one fixed buffer. The size is taken once at
 * the start; whole blocks are then read by block number, and a remainder shorter than a block by a
 * seek and a plain read. The CRC value is carried from one read to the next.
 */
#include "vehicle_data/checksum/partition_crc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/blockdev.h"
#include "platform/crc32.h"
#include "platform/kxlog.h"
#include "platform/unique_fd.h"

namespace {

constexpr size_t kReadBytes = kChecksumBlockBytes * kChecksumBlocksPerRead;

// Reads what is left behind the last whole block: at most one read's worth.
ssize_t ReadTail(int fd, uint8_t* buffer) {
    // A read interrupted by a signal before it delivered data is repeated; other errors go to the
    // caller.
    ssize_t n;
    do {
        n = ::read(fd, buffer, kReadBytes);
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

int getPartitionCksum(const char* path, uint32_t* crc) {
    KXLOG_ENTER();
    if (crc == nullptr) {
        return -2;
    }
    *crc = 0xFFFFFFFFu;
    if (path == nullptr) {
        KXLOG_ERR("src is a Null pointer");
        return -2;
    }
    qel::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        KXLOG_ERR("Cann't open src to read data");
        return -2;
    }
    uint64_t size = 0;
    if (qel::DeviceBytes(fd.Get(), &size) != 0) {
        KXLOG_ERR("Failed Get input file");
        return -2;
    }
    // One buffer for the whole run, whatever the size of the partition.
    uint8_t buffer[kReadBytes];
    uint32_t value = 0xFFFFFFFFu;
    uint64_t left = size;
    unsigned block = 0;
    // For 20000 bytes, the first pass reads 32 blocks (16384 bytes) and the second 7 blocks
    // (3584), which leaves 32 bytes for the tail.
    while (left >= kChecksumBlockBytes) {
        const int blocks = left >= kReadBytes ? kChecksumBlocksPerRead
                                              : static_cast<int>(left / kChecksumBlockBytes);
        if (readblock(fd.Get(), kChecksumBlockBytes, block, blocks, buffer) != blocks) {
            KXLOG_ERR("Can't read data from buffer");
            return -2;
        }
        const size_t bytes = static_cast<size_t>(blocks) * kChecksumBlockBytes;
        value = qel::Crc32Steps(value, buffer, bytes);
        *crc = value;
        block += static_cast<unsigned>(blocks);
        left -= bytes;
    }
    if (left > 0) {
        // The block number is widened before the multiplication, so an offset beyond 4 GiB doesn't
        // wrap.
        const uint64_t offset = static_cast<uint64_t>(block) * kChecksumBlockBytes;
        if (::lseek(fd.Get(), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
            KXLOG_ERR("Cann't seek %s to read data", path);
            return -2;
        }
        // The read may return more than `left` if the file has grown since its size was taken;
        // only `left` bytes enter the CRC. Fewer bytes are a failure.
        if (ReadTail(fd.Get(), buffer) < static_cast<ssize_t>(left)) {
            KXLOG_ERR("Can't read data from buffer");
            return -2;
        }
        value = qel::Crc32Steps(value, buffer, static_cast<size_t>(left));
        *crc = value;
    }
    KXLOG_INFO("The partition CRC value is 0x%x", value);
    KXLOG_EXIT();
    return 0;
}
