// The checksum of one partition type: from the image library (boot loader, OS
// image), from the checksum cache, or computed afresh and cached.
#pragma once

#include <cstdint>

// *checksum = the checksum of `type` (1 to 8): 0, or -2 (unknown type, the
// library gave none, the file or device can't be read).
int OVRA_GetPartitionChecksum(uint32_t type, uint32_t* checksum);
