#include "platform/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QEL_CRC32_CLMUL 1
#endif

namespace qel {

namespace {

#if QEL_CRC32_CLMUL

// Folding of the message by carry-less multiplication ("Fast CRC Computation
// for Generic Polynomials Using PCLMULQDQ Instruction", Intel, 2009), in the
// bit-reflected domain of this CRC: four 128-bit lanes folded 512 bits at a
// time, then into one lane, 16 bytes at a time, and a Barrett reduction to 32
// bits. `length` is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t Fold(uint32_t crc, const uint8_t* p,
                                                       size_t length) {
    alignas(16) static const uint64_t kFold512[2] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t kFold128[2] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t kFold64[2] = {0x0163cd6124, 0};
    alignas(16) static const uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold512));
    p += 64;
    length -= 64;
    while (length >= 64) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
        const __m128i x6 = _mm_clmulepi64_si128(x2, k, 0x00);
        const __m128i x7 = _mm_clmulepi64_si128(x3, k, 0x00);
        const __m128i x8 = _mm_clmulepi64_si128(x4, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
        p += 64;
        length -= 64;
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
    for (const __m128i next : {x2, x3, x4}) {
        const __m128i low = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), next), low);
    }
    while (length >= 16) {
        const __m128i low = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                           low);
        p += 16;
        length -= 16;
    }
    // 128 bits to 64, then 64 to 32 and the Barrett reduction.
    const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00), t);
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    t = _mm_and_si128(x1, mask32);
    t = _mm_clmulepi64_si128(t, k, 0x10);
    t = _mm_and_si128(t, mask32);
    t = _mm_clmulepi64_si128(t, k, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HaveClmul() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}

#endif

}  // namespace

// zlib's crc32 inverts before and after its run; undoing both leaves the bare
// table steps. zlib is on the unit already (the HTTP and XML libraries use it)
// and carries the fastest portable routine.
uint32_t Crc32StepsPortable(uint32_t crc, const void* data, size_t length) {
    const auto* p = static_cast<const Bytef*>(data);
    uLong value = ~crc & 0xFFFFFFFFu;
    while (length > 0) {
        const size_t n = std::min<size_t>(length, std::numeric_limits<uInt>::max());
        value = crc32(value, p, static_cast<uInt>(n));
        p += n;
        length -= n;
    }
    return ~static_cast<uint32_t>(value);
}

bool Crc32Accelerated() {
#if QEL_CRC32_CLMUL
    return HaveClmul();
#else
    return false;
#endif
}

uint32_t Crc32Steps(uint32_t crc, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
#if QEL_CRC32_CLMUL
    if (length >= 64 && HaveClmul()) {
        const size_t folded = length & ~static_cast<size_t>(15);
        crc = Fold(crc, p, folded);
        p += folded;
        length -= folded;
    }
#endif
    return Crc32StepsPortable(crc, p, length);
}

}  // namespace qel
