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

inline uint32_t LoadLittle32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace crc32_detail

// One table step: no initial value and no final inversion applied here.
inline uint32_t Crc32Step(uint32_t crc, uint8_t byte) {
    return crc32_detail::kTables[0][(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

// Steps over `length` bytes: the same value as Crc32Step byte by byte, sixteen
// bytes per round (a partition of hundreds of MiB is checksummed at once).
inline uint32_t Crc32Steps(uint32_t crc, const void* data, size_t length) {
    using crc32_detail::kTables;
    using crc32_detail::LoadLittle32;
    const auto* p = static_cast<const uint8_t*>(data);
    while (length >= 16) {
        const uint32_t a = LoadLittle32(p) ^ crc;
        const uint32_t b = LoadLittle32(p + 4);
        const uint32_t c = LoadLittle32(p + 8);
        const uint32_t d = LoadLittle32(p + 12);
        crc = kTables[15][a & 0xFF] ^ kTables[14][(a >> 8) & 0xFF] ^ kTables[13][(a >> 16) & 0xFF] ^
              kTables[12][a >> 24] ^ kTables[11][b & 0xFF] ^ kTables[10][(b >> 8) & 0xFF] ^
              kTables[9][(b >> 16) & 0xFF] ^ kTables[8][b >> 24] ^ kTables[7][c & 0xFF] ^
              kTables[6][(c >> 8) & 0xFF] ^ kTables[5][(c >> 16) & 0xFF] ^ kTables[4][c >> 24] ^
              kTables[3][d & 0xFF] ^ kTables[2][(d >> 8) & 0xFF] ^ kTables[1][(d >> 16) & 0xFF] ^
              kTables[0][d >> 24];
        p += 16;
        length -= 16;
    }
    for (size_t i = 0; i < length; ++i) {
        crc = Crc32Step(crc, p[i]);
    }
    return crc;
}

}  // namespace qel
