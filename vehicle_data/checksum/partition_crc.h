// CRC of a whole file or device, read in raw block reads of at most 16 KiB.
#pragma once

#include <cstdint>

// Block of the raw reads; 32 of them make one read.
inline constexpr uint32_t kChecksumBlockBytes = 512;
inline constexpr int kChecksumBlocksPerRead = 32;

// *crc = the CRC of every byte of `path` (start 0xFFFFFFFF, no final
// inversion: the complement of the ordinary CRC-32). 0, or -2 when the path
// is null, can't be opened, examined or read.
int getPartitionCksum(const char* path, uint32_t* crc);
