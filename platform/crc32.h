// The table-driven CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320) that the
// partition checksums, the provision CRC and the platform's stored records share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel {

namespace crc32_detail {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        t[i] = c;
    }
    return t;
}
inline constexpr std::array<uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x77073096u, "reflected IEEE 802.3 table");

}  // namespace crc32_detail

// One table step: no initial value and no final inversion applied here.
inline uint32_t Crc32Step(uint32_t crc, uint8_t byte) {
    return crc32_detail::kTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

// Steps over `length` bytes: the same value as Crc32Step byte by byte, with
// the processor's carry-less multiplication where it has one (a partition of
// hundreds of MiB is checksummed at once) and zlib's routine otherwise.
uint32_t Crc32Steps(uint32_t crc, const void* data, size_t length);
// zlib's routine alone, whatever the processor.
uint32_t Crc32StepsPortable(uint32_t crc, const void* data, size_t length);
// True when Crc32Steps uses the processor's carry-less multiplication.
bool Crc32Accelerated();

}  // namespace qel
