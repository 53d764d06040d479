#include "vehicle_data/ovra_crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x77073096u, "reflected IEEE 802.3 table");

}  // namespace

uint32_t ovra_crc32_update(uint32_t crc, uint8_t byte) {
    return kTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}
