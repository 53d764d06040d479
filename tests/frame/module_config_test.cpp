// The 788-byte registration record, written field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/ovra_sysmgr.h"

namespace {

// Reads a little-endian word, so the bytes 78 56 34 12 give 0x12345678. The top byte is widened to
// uint32_t first, because a value of 0x80 or more shifted by 24 does not fit in an int.
uint32_t U32At(const std::vector<uint8_t>& b, size_t offset) {
    return b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) |
           (static_cast<uint32_t>(b[offset + 3]) << 24);
}

eQelStatus SomeCallback(void*) {
    return 0;
}

TEST(ModuleConfigTest, FieldsAtTheirOffsetsAndNoPointerLeaves) {
    tModuleConfig c;
    std::memset(&c, 0, sizeof(c));
    std::strcpy(c.pstModuleName, "QUARV");
    std::strcpy(c.pstModulePath, "/fs/mp/apps/");
    std::strcpy(c.pstQueueName, "USBUPDT_MID");
    c.bCritical = 1;
    c.bRebootRequired = 0;
    c.u8Priority = 10;
    c.u8RetryCount = 0;
    c.u8ModuleID = 11;
    c.s32ProcessID = 0x12345678;
    c.bHeartBeatRequired = 1;
    c.fnHeartBeatStatus = &SomeCallback;

    // The 0xEE fill makes an unwritten byte show up: the zeros expected at 99, 200 to 699 and 775
    // can only come from the serializer.
    std::vector<uint8_t> wire(kModuleConfigWireBytes, 0xEE);
    OVRA_SerializeModuleConfig(c, wire.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&wire[0])), "QUARV");
    EXPECT_EQ(wire[99], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&wire[100])), "/fs/mp/apps/");
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 200, wire.begin() + 700),
              std::vector<uint8_t>(500, 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&wire[700])), "USBUPDT_MID");
    EXPECT_EQ(U32At(wire, 764), 1u);
    EXPECT_EQ(U32At(wire, 768), 0u);
    EXPECT_EQ(wire[772], 10);
    EXPECT_EQ(wire[773], 0);
    EXPECT_EQ(wire[774], 11);
    EXPECT_EQ(wire[775], 0);
    EXPECT_EQ(U32At(wire, 776), 0x12345678u);
    EXPECT_EQ(U32At(wire, 780), 1u);
    // The callback was set to a real function above, so a zero here shows that its address is left
    // out, not that there was none.
    EXPECT_EQ(U32At(wire, 784), 0u);  // the callback word
}

TEST(ModuleConfigTest, OverlongTextsAreCutAndTerminated) {
    tModuleConfig c;
    // Each text must be cut one byte short of its field: 99 characters in the 100-byte fields, and
    // 63 in the 64 bytes from 700, which puts the last terminator at 763.
    std::memset(&c, 'x', sizeof(c));  // no terminators anywhere
    std::vector<uint8_t> wire(kModuleConfigWireBytes, 0xEE);
    OVRA_SerializeModuleConfig(c, wire.data());
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(&wire[0])), 99u);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(&wire[100])), 99u);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(&wire[700])), 63u);
    EXPECT_EQ(wire[763], 0);
}

}  // namespace
