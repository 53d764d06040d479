// Message bodies as the unit's tests compare them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qel_test {

// The bytes of u32 words in the unit's order, as message bodies carry them.
inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        const auto* p = reinterpret_cast<const uint8_t*>(&w);
        out.insert(out.end(), p, p + sizeof(w));
    }
    return out;
}

}  // namespace qel_test
