// Raw block access and the drive-geometry request of the unit's flash devices.
// The devices are files of fixed size: transfers never reach beyond their end.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads `numblks` blocks of `blksize` bytes from block `block` on. Returns the
// number of whole blocks read (fewer at the end of the device, 0 past it) or
// -1 with errno set.
int readblock(int fd, size_t blksize, unsigned block, int numblks, void* buff);

// Writes `numblks` blocks of `blksize` bytes from block `block` on. Only the
// whole blocks that lie inside the device are written; returns their number,
// or -1 with errno set (ENOSPC when none fits).
int writeblock(int fd, size_t blksize, unsigned block, int numblks, const void* buff);

// Device control: request `dcmd` with `nbytes` of data at `data`; `info`, when
// not null, receives 0. Returns 0 (EOK) or an errno value (also left in errno).
int devctl(int fd, int dcmd, void* data, size_t nbytes, int* info);

// Drive geometry of a block device (96-byte reply, native byte order).
inline constexpr int QEL_DCMD_BLK_GEOMETRY = 0x40600C00;

struct QelDriveGeometry {
    uint32_t deviceType;  // 0: direct-access device
    uint32_t cylinders;
    uint32_t heads;
    uint32_t sectorsPerTrack;
    uint32_t bytesPerSector;
    uint32_t reserved[19];
};
static_assert(sizeof(QelDriveGeometry) == 96, "geometry reply is 96 bytes");

namespace qel {

// Size in bytes of a device file or real block device; -1 with errno on failure.
int DeviceBytes(int fd, uint64_t* bytes);

// Geometry of a device of `bytes` bytes with 512-byte sectors: 64 heads and 32
// sectors per track when the size is a whole number of such cylinders, else
// one head and one sector per track, so that cylinders x heads x sectors always
// equals the number of sectors.
QelDriveGeometry GeometryForBytes(uint64_t bytes);

}  // namespace qel
