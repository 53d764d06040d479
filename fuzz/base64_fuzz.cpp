// Base64 text of any kind decodes without harm, and bytes survive a round trip.
#include <climits>
#include <cstdint>
#include <cstring>

#include "consumer_update/base64_util.h"

// Decodes the input as base64 text, then encodes the same bytes and decodes the result, trapping
// on any mismatch.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keeps size, and the text a third longer made from it, within int.
    if (size > INT_MAX / 2) {
        return 0;
    }
    const int n = static_cast<int>(size);
    uint32_t decoded_length = 0;
    HeapBuffer decoded = Base64Decoding(reinterpret_cast<const char*>(data), n, &decoded_length);
    if (decoded.size() != decoded_length || decoded_length > size) {
        __builtin_trap();
    }

    uint32_t text_length = 0;
    HeapBuffer text = Base64Encoding(data, n, &text_length);
    // Empty input leaves no bytes to compare.
    if (size == 0) {
        return 0;
    }
    // Each started group of three bytes gives four characters: 4 bytes give 8.
    if (text_length != (size + 2) / 3 * 4 || std::strlen(text.c_str()) != text_length) {
        __builtin_trap();
    }
    uint32_t back_length = 0;
    HeapBuffer back = Base64Decoding(text.c_str(), static_cast<int>(text_length), &back_length);
    if (back_length != size || std::memcmp(back.data(), data, size) != 0) {
        __builtin_trap();
    }
    return 0;
}
