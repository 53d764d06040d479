// The table-driven CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320) that the
// partition checksums, the provision CRC and the platform's stored records share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel {

namespace crc32_detail {

// Tables of the byte step and of its slices: row k gives the effect of a byte
// that still has k bytes behind it in a run of 16.
inline constexpr int kSlices = 16;
using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr Tables MakeTables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        t[0][i] = c;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
        }
    }
    return t;
}
inline constexpr Tables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u, "reflected IEEE 802.3 table");

}  // namespace crc32_detail

// One table step: no initial value and no final inversion applied here.
inline uint32_t Crc32Step(uint32_t crc, uint8_t byte) {
    return crc32_detail::kTables[0][(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

// Steps over `length` bytes: the same value as Crc32Step byte by byte, with
// the processor's carry-less multiplication where it has one (a partition of
// hundreds of MiB is checksummed at once) and sixteen bytes per table round
// otherwise.
uint32_t Crc32Steps(uint32_t crc, const void* data, size_t length);
// The table rounds alone, whatever the processor.
uint32_t Crc32StepsPortable(uint32_t crc, const void* data, size_t length);
// True when Crc32Steps uses the processor's carry-less multiplication.
bool Crc32Accelerated();

}  // namespace qel
