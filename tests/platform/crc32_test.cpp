// The CRC over runs of bytes: both ways of computing it (the processor's
// carry-less multiplication where there is one, the table rounds) give the
// byte step's value for every length and alignment, and zlib's CRC-32 in
// complement.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/crc32.h"
#include "tests/common/test_files.h"

namespace {

uint32_t ByteByByte(uint32_t crc, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        crc = qel::Crc32Step(crc, p[i]);
    }
    return crc;
}

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    uint32_t x = seed * 2654435761u + 17;
    for (uint8_t& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<uint8_t>(x);
    }
    return b;
}

TEST(Crc32, EveryLengthAndAlignmentGivesTheByteStepsValue) {
    const std::vector<uint8_t> data = Bytes(4096 + 64, 1);
    for (size_t offset = 0; offset < 17; ++offset) {
        for (size_t n = 0; n <= 600; n += (n < 200 ? 1 : 13)) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(n));
            for (uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
                const uint32_t expected = ByteByByte(start, data.data() + offset, n);
                ASSERT_EQ(qel::Crc32Steps(start, data.data() + offset, n), expected);
                ASSERT_EQ(qel::Crc32StepsPortable(start, data.data() + offset, n), expected);
            }
        }
    }
    // Runs passed on in pieces give the value of the whole.
    const std::vector<uint8_t> big = Bytes(1 << 20, 2);
    uint32_t pieces = 0xFFFFFFFFu;
    for (size_t at = 0; at < big.size(); at += 16384 + 3) {
        const size_t n = std::min<size_t>(16384 + 3, big.size() - at);
        pieces = qel::Crc32Steps(pieces, big.data() + at, n);
    }
    EXPECT_EQ(pieces, ByteByByte(0xFFFFFFFFu, big.data(), big.size()));
}

TEST(Crc32, IsTheComplementOfZlibsCrc32) {
    const std::vector<uint8_t> data = Bytes(40000, 3);
    EXPECT_EQ(static_cast<int64_t>(qel::Crc32Steps(0xFFFFFFFFu, data.data(), data.size())),
              qel_test::ComplementedCrc32OfBytes(data));
    const std::string digits = "123456789";
    EXPECT_EQ(qel::Crc32Steps(0xFFFFFFFFu, digits.data(), digits.size()), 0x340BC6D9u)
        << "the catalogue's check value of CRC-32/JAMCRC";
}

}  // namespace
