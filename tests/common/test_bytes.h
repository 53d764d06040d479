// Message bodies as the unit's tests compare them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace qel_test {

// The bytes of u32 words in the unit's order, as message bodies carry them.
inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * sizeof(uint32_t));
    size_t at = 0;
    for (uint32_t w : words) {
        std::memcpy(out.data() + at, &w, sizeof(w));
        at += sizeof(w);
    }
    return out;
}

}  // namespace qel_test
