// One step of the table-driven CRC-32 (IEEE 802.3, reflected, polynomial
// 0xEDB88320) shared by the provision CRC and the partition checksums.
#pragma once

#include <cstdint>

// Next CRC value after `byte`. Callers start from 0xFFFFFFFF and do not invert
// the result (CRC-32/JAMCRC).
uint32_t ovra_crc32_update(uint32_t crc, uint8_t byte);
