/*
 * Checks the DPS store, an area at the end of the flash device, mostly by comparing the whole
 * device with an expected image. The fixture fills the device with a known pattern and keeps the
 * same bytes in image_; a test writes through the store's functions, repeats the change in the
 * image with Expect, and ExpectDevice then shows that those bytes and no others changed. The
 * durability tests instead run one write in a child process under strace, which reveals the order
 * of its system calls and its answer to a failed flush. The child works on the device its parent
 * has already laid out.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/command_execute.h"
#include "platform/durable_step.h"
#include "tests/common/test_files.h"
#include "tests/platform/unitroot_support.h"
#include "tests/vehicle_data/vd_test_support.h"
#include "vehicle_data/ovra_crc32.h"
#include "vehicle_data/ovra_dps.h"

namespace {

constexpr uint64_t kDeviceBytes = 8 * 1024 * 1024;
// The store is found from the end of the device, so an item at store offset 33 lies at kStoreBase
// + 33 here. This constant holds only while the device has its full 8 MiB; code that looks at a
// device of another size must start from the actual file size.
constexpr uint64_t kStoreBase = kDeviceBytes - kDpsStoreBytes;

struct ItemCase {
    uint32_t id;
    uint32_t length;
    uint64_t offset;
};

// Items 1 to 8 are 16 bytes each from offset 1, so item n starts at 1 + 16 * (n - 1): item 3 at
// 33, item 8 at 113. Item 15 overlaps items 1 to 9, as its 136 bytes cover offsets 1 to 136. Id 16
// has no entry and is tested as invalid.
const ItemCase kItemTable[] = {
    {0, 1, 0},     {1, 16, 1},    {2, 16, 17},   {3, 16, 33},  {4, 16, 49},   {5, 16, 65},
    {6, 16, 81},   {7, 16, 97},   {8, 16, 113},  {9, 8, 129},  {10, 1, 2185}, {11, 1, 2186},
    {12, 1, 2187}, {13, 1, 2188}, {14, 1, 2189}, {15, 136, 1}, {17, 2, 2214},
};

// The store on an 8 MiB device whose every byte is known, so that a test sees
// each byte a call changed.
class DpsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        // The image is built before the device is written, and both hold the same bytes from then
        // on. A test that changes one through the store must change the other with Expect, or the
        // next ExpectDevice fails.
        image_ = vd_test::Pattern(kDeviceBytes, 7);
        ASSERT_TRUE(qel_test::RestoreUnitFlash());
        ASSERT_TRUE(vd_test::WriteAll(kDpsDevice, image_));
    }
    // The device as the unit root had it, for the tests after these.
    void TearDown() override { EXPECT_TRUE(qel_test::RestoreUnitFlash()); }

    // The device equals the expected image (a mismatch names the first byte).
    void ExpectDevice() {
        const std::vector<uint8_t> now = vd_test::ReadAll(kDpsDevice);
        // The sizes must agree before the loop below indexes both vectors with one counter. A
        // fatal failure here ends only this helper, and the calling test carries on.
        ASSERT_EQ(now.size(), image_.size());
        if (now == image_) {
            return;
        }
        for (size_t i = 0; i < now.size(); ++i) {
            if (now[i] != image_[i]) {
                // The subtraction is unsigned and wraps for a byte in front of the store; the cast
                // turns it back into a negative offset, so the byte just before the store is
                // reported as -1.
                FAIL() << "byte " << i << " (store offset " << static_cast<int64_t>(i - kStoreBase)
                       << ") is " << int(now[i]) << ", expected " << int(image_[i]);
            }
        }
    }

    // Changes only the expected image, never the device. There is no bounds check, so storeOffset
    // plus the number of bytes must stay inside the store.
    void Expect(uint64_t storeOffset, const std::vector<uint8_t>& bytes) {
        std::memcpy(image_.data() + kStoreBase + storeOffset, bytes.data(), bytes.size());
    }

    std::vector<uint8_t> image_;
};

TEST(DpsItemTable, EveryItemHasItsLengthAndOffset) {
    for (const ItemCase& c : kItemTable) {
        // Both outputs start at 99, a value no item has, so a call that left them alone would be
        // noticed. Invalid ids must overwrite them too, with length 0 and kDpsOffsetNone.
        uint32_t length = 99;
        uint64_t offset = 99;
        EXPECT_EQ(ovra_dps_item_location(c.id, &length, &offset), 0) << c.id;
        EXPECT_EQ(length, c.length) << c.id;
        EXPECT_EQ(offset, c.offset) << c.id;
    }
    for (uint32_t id : {16u, 18u, 0xFFFFFFFFu}) {
        uint32_t length = 99;
        uint64_t offset = 99;
        EXPECT_EQ(ovra_dps_item_location(id, &length, &offset), -1) << id;
        EXPECT_EQ(length, 0u) << id;
        EXPECT_EQ(offset, kDpsOffsetNone) << id;
    }
}

// Changes pile up in the image from item to item, so each comparison also confirms that the
// earlier items survived. Item 15 comes after the keys and the ESN in the table because it
// overwrites them all.
TEST_F(DpsStore, EachItemRoundTripsAtItsOffsetAndNothingElseChanges) {
    for (const ItemCase& c : kItemTable) {
        SCOPED_TRACE(c.id);
        // The seed depends on the id, which gives each item its own data; one item written in
        // place of another would show up in the comparison.
        const std::vector<uint8_t> data = vd_test::Pattern(c.length, 100 + c.id);
        const uint64_t steps = qel::DurableStepCount();
        ASSERT_EQ(ovra_dps_write_item(c.id, data.data(), c.length), 0);
        EXPECT_EQ(qel::DurableStepCount(), steps + 1) << "a durable step for the power-cut tests";
        Expect(c.offset, data);
        ExpectDevice();
        // Pattern yields odd bytes only, so a byte still at the even 0xEE can't pass for data that
        // was read.
        std::vector<uint8_t> back(c.length, 0xEE);
        ASSERT_EQ(ovra_dps_read_item(c.id, back.data(), c.length), 0);
        EXPECT_EQ(back, data);
    }
}

TEST_F(DpsStore, ShortDataIsPaddedWithZerosAndLongDataIsCut) {
    const uint8_t one = 0x5A;
    ASSERT_EQ(ovra_dps_write_item(DPS_ITEM_PROVISION_DATA, &one, 1), 0);
    // One byte was given for a 136-byte item, so the other 135 must become zero instead of keeping
    // the fixture's pattern.
    std::vector<uint8_t> padded(136, 0);
    padded[0] = one;
    Expect(1, padded);
    ExpectDevice();

    // Only the first 136 of the 200 bytes may arrive. Writing all of them would spill past store
    // offset 136, where ExpectDevice would find the change.
    const std::vector<uint8_t> big = vd_test::Pattern(200, 3);
    ASSERT_EQ(ovra_dps_write_item(DPS_ITEM_PROVISION_DATA, big.data(), 200), 0);
    Expect(1, std::vector<uint8_t>(big.begin(), big.begin() + 136));
    ExpectDevice();

    // The 136-byte block is the eight keys followed by the ESN.
    for (uint32_t key = 1; key <= 8; ++key) {
        uint8_t k[16];
        ASSERT_EQ(ovra_dps_read_item(key, k, sizeof(k)), 0);
        // Key 3, for example, is compared with bytes 32 to 47 of the block, which the write placed
        // at store offset 33.
        EXPECT_EQ(0, std::memcmp(k, big.data() + 16 * (key - 1), 16)) << key;
    }
    char esn[9];
    // The filler makes the last check meaningful: esn[8] is zero only if the read cleared the byte
    // after the 8-byte item.
    std::memset(esn, 'x', sizeof(esn));
    ASSERT_EQ(ovra_dps_read_item(DPS_ITEM_ESN, reinterpret_cast<uint8_t*>(esn), sizeof(esn)), 0);
    EXPECT_EQ(0, std::memcmp(esn, big.data() + 128, 8));
    EXPECT_EQ(esn[8], '\0');
}

TEST_F(DpsStore, LongerBufferGetsTheItemFollowedByZeros) {
    const uint8_t flag = 1;
    ASSERT_EQ(ovra_dps_write_item(DPS_ITEM_PROV_FLAG, &flag, 1), 0);
    uint8_t buf[4] = {9, 9, 9, 9};
    ASSERT_EQ(ovra_dps_read_item(DPS_ITEM_PROV_FLAG, buf, sizeof(buf)), 0);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2], 0);
    EXPECT_EQ(buf[3], 0);

    const char esn[] = "AB123456";
    ASSERT_EQ(ovra_dps_write_item(DPS_ITEM_ESN, reinterpret_cast<const uint8_t*>(esn), 8), 0);
    // The ninth byte is room for the zero that follows the item, which is what makes the result
    // usable as a C string.
    char text[9];
    ASSERT_EQ(ovra_dps_read_item(DPS_ITEM_ESN, reinterpret_cast<uint8_t*>(text), 9), 0);
    EXPECT_STREQ(text, "AB123456");
}

TEST_F(DpsStore, BadIdsAndSizesAreRefusedWithoutTouchingTheStore) {
    const std::vector<uint8_t> data = vd_test::Pattern(16, 1);
    const uint64_t steps = qel::DurableStepCount();
    for (uint32_t id : {16u, 18u, 1000u}) {
        std::vector<uint8_t> buf(8, 0xEE);
        EXPECT_EQ(ovra_dps_read_item(id, buf.data(), 8), -1) << id;
        // An unknown id still clears the caller's buffer, so old contents can't be taken for an
        // item after a failed read. A size of 0, tested below, leaves the buffer alone.
        EXPECT_EQ(buf, std::vector<uint8_t>(8, 0)) << "read zeroes the buffer first";
        EXPECT_EQ(ovra_dps_write_item(id, data.data(), 16), -1) << id;
    }
    uint8_t untouched[4] = {7, 7, 7, 7};
    EXPECT_EQ(ovra_dps_read_item(DPS_ITEM_ESN, untouched, 0), -1);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(ovra_dps_read_item(DPS_ITEM_ESN, nullptr, 8), -1);
    EXPECT_EQ(ovra_dps_write_item(DPS_ITEM_ESN, data.data(), 0), -1);
    EXPECT_EQ(ovra_dps_write_item(DPS_ITEM_ESN, nullptr, 8), -1);

    // The buffer really has 4097 bytes, so the oversized requests are refused for their size and
    // not because memory is lacking. The limits are 1024 and 4096 bytes, each exceeded by one.
    std::vector<uint8_t> area(4097, 1);
    EXPECT_EQ(ovra_dps_read_area1k(area.data(), 1025), -1);
    EXPECT_EQ(ovra_dps_write_area1k(area.data(), 1025), -1);
    EXPECT_EQ(ovra_dps_read_area4k(area.data(), 4097), -1);
    EXPECT_EQ(ovra_dps_write_area4k(area.data(), 4097), -1);
    EXPECT_EQ(ovra_dps_write_area1k(area.data(), 0), -1);
    EXPECT_EQ(ovra_dps_read_area4k(nullptr, 10), -1);
    ExpectDevice();
    // The count was taken before the first refused call, so this covers every refused write in the
    // test.
    EXPECT_EQ(qel::DurableStepCount(), steps) << "nothing written, no durable step";
}

TEST_F(DpsStore, RawAreasTransferExactlyTheirFirstBytes) {
    const std::vector<uint8_t> a1 = vd_test::Pattern(1024, 11);
    const std::vector<uint8_t> a4 = vd_test::Pattern(4096, 12);
    ASSERT_EQ(ovra_dps_write_area1k(a1.data(), 1024), 0);
    ASSERT_EQ(ovra_dps_write_area4k(a4.data(), 100), 0);
    // The 1K area fills store offsets 3072 to 4095 and the 4K area begins right behind it at 4096,
    // so a write running over the end of the first would damage the second.
    Expect(3072, a1);
    Expect(4096, std::vector<uint8_t>(a4.begin(), a4.begin() + 100));
    ExpectDevice();

    std::vector<uint8_t> back(4096, 0xEE);
    ASSERT_EQ(ovra_dps_read_area4k(back.data(), 4096), 0);
    EXPECT_EQ(0, std::memcmp(back.data(), a4.data(), 100));
    // Unlike items, raw areas are not padded: after a 100-byte write the remaining 3996 bytes
    // still hold the fixture's pattern.
    EXPECT_EQ(0, std::memcmp(back.data() + 100, image_.data() + kStoreBase + 4096 + 100, 3996))
        << "no padding: the rest of the area is what was there";
    ASSERT_EQ(ovra_dps_read_area1k(back.data(), 1024), 0);
    EXPECT_EQ(0, std::memcmp(back.data(), a1.data(), 1024));
}

TEST(OvraCrc32, CheckValueOfTheCatalogue) {
    // The caller supplies the starting value, and the update function does no final inversion. The
    // result is therefore the complement of the usual CRC-32 check value: ~0xCBF43926 is
    // 0x340BC6D9.
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : std::string("123456789")) {
        crc = ovra_crc32_update(crc, static_cast<uint8_t>(c));
    }
    EXPECT_EQ(crc, 0x340BC6D9u);
}

TEST_F(DpsStore, ProvisionCrcOfZerosIsTheKnownValue) {
    const std::vector<uint8_t> zeros(136, 0);
    ASSERT_EQ(ovra_dps_write_item(DPS_ITEM_PROVISION_DATA, zeros.data(), 136), 0);
    EXPECT_EQ(ovra_dps_provision_crc(), 0x88CCCC19u);
}

TEST_F(DpsStore, ProvisionCrcIsTheComplementOfZlibCrc32) {
    const std::vector<uint8_t> data = vd_test::Pattern(136, 77);
    ASSERT_EQ(ovra_dps_write_item(DPS_ITEM_PROVISION_DATA, data.data(), 136), 0);
    std::string hex;
    // Two hex digits and the terminating zero that snprintf adds.
    char two[3];
    for (uint8_t b : data) {
        std::snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    // Python's ~ gives a negative number for its unbounded integers, so the mask brings the result
    // back to 32 unsigned bits before it is printed.
    const CommandOutcome py = Command_Run(
        {"python3", "-c",
         "import sys, zlib; print(~zlib.crc32(bytes.fromhex(sys.argv[1])) & 0xffffffff)", hex},
        true);
    ASSERT_TRUE(py.Succeeded());
    EXPECT_EQ(ovra_dps_provision_crc(), static_cast<uint32_t>(std::stoul(py.output)));
}

TEST_F(DpsStore, MissingDeviceFailsEveryCall) {
    ASSERT_EQ(::unlink(kDpsDevice), 0);
    uint8_t buf[16] = {};
    EXPECT_EQ(ovra_dps_read_item(DPS_ITEM_DEVICE_KEY_1, buf, 16), -1);
    EXPECT_EQ(ovra_dps_write_item(DPS_ITEM_DEVICE_KEY_1, buf, 16), -1);
    EXPECT_EQ(ovra_dps_read_area1k(buf, 16), -1);
    EXPECT_EQ(ovra_dps_write_area4k(buf, 16), -1);
    // The CRC function has no separate error result; a store that can't be read gives 0xFFFFFFFF.
    EXPECT_EQ(ovra_dps_provision_crc(), 0xFFFFFFFFu);
}

TEST_F(DpsStore, DeviceSmallerThanTheStoreFails) {
    ASSERT_TRUE(vd_test::WriteAll(kDpsDevice, std::vector<uint8_t>(4096, 0)));
    uint8_t key[16] = {1};
    EXPECT_EQ(ovra_dps_write_item(DPS_ITEM_DEVICE_KEY_1, key, 16), -1);
    EXPECT_EQ(ovra_dps_read_item(DPS_ITEM_DEVICE_KEY_1, key, 16), -1);
    // A failed write must not lengthen the device either. The store is larger than these 4096
    // bytes, since its 4K area alone starts at offset 4096.
    EXPECT_EQ(vd_test::FileSize(kDpsDevice), 4096u);
}

// Children of the traced tests below.
TEST(DpsStoreTraced, DISABLED_WriteOneKey) {
    // These children are plain tests without the DpsStore fixture. With it, SetUp and TearDown
    // would replace the device, and the parent could not inspect what the child wrote.
    const std::vector<uint8_t> key = vd_test::Pattern(16, 5);
    ASSERT_EQ(ovra_dps_write_item(DPS_ITEM_DEVICE_KEY_3, key.data(), 16), 0);
}

TEST(DpsStoreTraced, DISABLED_WriteFailsWhenTheFlushFails) {
    const std::vector<uint8_t> key = vd_test::Pattern(16, 5);
    ASSERT_EQ(ovra_dps_write_item(DPS_ITEM_DEVICE_KEY_3, key.data(), 16), -1);
}

// The traced children write into the store of the device the fixture lays out.
class DpsStoreDurability : public DpsStore {};

// A key is on the medium and read back before the write reports success.
TEST_F(DpsStoreDurability, WriteIsFlushedAndReadBackBeforeSuccess) {
    const std::string trace = "/tmp/dps_trace.txt";
    std::string out;
    ASSERT_TRUE(vd_test::RunTracedTest(
        "DpsStoreTraced.DISABLED_WriteOneKey",
        {"-e", "trace=openat,write,fsync,fdatasync,lseek,read,close"}, trace, &out))
        << out;
    // Key 3 sits at store offset 33, and the same size and seed as in the child reproduce its
    // data, so nothing has to be passed between the processes.
    EXPECT_EQ(vd_test::ReadAt(kDpsDevice, vd_test::FileSize(kDpsDevice) - kDpsStoreBytes + 33, 16),
              vd_test::Pattern(16, 5));

    std::ifstream in(trace);
    const std::regex openRe("openat\\(AT_FDCWD, \"/dev/hd0\".*\\) = ([0-9]+)");
    int fd = -1;
    std::vector<std::string> steps;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        // Only the first successful open of the device is followed. Lines before it are ignored,
        // as they belong to the start of the child process.
        if (fd < 0 && std::regex_search(line, m, openRe)) {
            fd = std::stoi(m[1]);
            continue;
        }
        if (fd < 0) {
            continue;
        }
        const std::string f = std::to_string(fd);
        // A comma or parenthesis must follow the descriptor, so that descriptor 3 does not match a
        // call on 30. lseek is not collected, which leaves seeks free to occur between the steps.
        for (const char* call : {"write(", "fsync(", "fdatasync(", "read(", "close("}) {
            if (line.find(std::string(call) + f + ",") != std::string::npos ||
                line.find(std::string(call) + f + ")") != std::string::npos) {
                steps.push_back(std::string(call, std::strlen(call) - 1));
            }
        }
        // Stop at the first close, because the system may hand the same number to another file
        // afterwards.
        if (!steps.empty() && steps.back() == "close") {
            break;
        }
    }
    ASSERT_GE(fd, 0) << "the device was never opened";
    std::string joined;
    for (const std::string& s : steps) {
        joined += s + " ";
    }
    // A passing sequence is "write fsync read close ". A read ahead of the flush would not show
    // that flushed data was checked, and a missing flush or read-back fails as well.
    EXPECT_TRUE(std::regex_search(joined, std::regex("^(write )+f(data)?sync (read )+close $")))
        << joined;
}

TEST_F(DpsStoreDurability, FailedFlushIsReportedAsFailure) {
    std::string out;
    // strace makes both flush calls return EIO without a faulty device. The child expects -1 from
    // the write, so the child passing means that the failure was reported.
    EXPECT_TRUE(vd_test::RunTracedTest(
        "DpsStoreTraced.DISABLED_WriteFailsWhenTheFlushFails",
        {"-e", "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:error=EIO"},
        "/tmp/dps_trace_eio.txt", &out))
        << out;
}

}  // namespace
