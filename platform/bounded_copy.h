// Copies text into a fixed character array: never past its end, always
// terminated, the rest zero-filled (records travel byte for byte).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace qel {

inline void CopyBounded(char* dst, size_t size, const char* src) {
    if (dst == nullptr || size == 0) {
        return;
    }
    std::memset(dst, 0, size);
    if (src == nullptr) {
        return;
    }
    const size_t len = strnlen(src, size - 1);
    std::memcpy(dst, src, len);
}

template <size_t N>
void CopyBounded(char (&dst)[N], const char* src) {
    CopyBounded(dst, N, src);
}

template <size_t N>
void CopyBounded(char (&dst)[N], const std::string& src) {
    CopyBounded(dst, N, src.c_str());
}

}  // namespace qel
