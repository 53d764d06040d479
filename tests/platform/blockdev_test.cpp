/*
 * Checks the geometry request and the block transfers against the unit's flash device and against
 * scratch files of chosen sizes. Geometry answers are reduced to a size in KiB by the formula the
 * unit uses to recognise its 8 GB variant. Transfers are checked by their block counts and by
 * comparing bytes, with the end of the device and short files as the main edge cases. Each test
 * first requires the unit root, since the paths used belong to it.
 */
#include "platform/blockdev.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/unit_control.h"
#include "tests/platform/command_support.h"
#include "tests/platform/unitroot_support.h"

namespace {

constexpr uint64_t kSector = 512;
constexpr uint32_t k8GbKiB = 0x748000;

// The 8 GB test of the unit: cylinders x heads x sectors, as unsigned 32-bit, halved.
uint32_t SizeKiB(const QelDriveGeometry& g) {
    // Halving turns 512-byte sectors into KiB and drops an odd sector. For the flash device, 7456
    // * 64 * 32 = 15269888 sectors, which gives 7634944 KiB, or 0x748000.
    return (g.sectorsPerTrack * g.cylinders * g.heads) >> 1;
}

// EXPECT is used here because gtest's ASSERT macros can't be used in a function that returns a
// value.
QelDriveGeometry AskGeometry(const std::string& path) {
    qel::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(fd.Valid()) << path;
    QelDriveGeometry g;
    // The fill makes a field that the request leaves unwritten visible as 0xAB bytes; otherwise
    // the check for zeros in reserved could pass by chance.
    std::memset(&g, 0xAB, sizeof(g));
    EXPECT_EQ(0, devctl(fd.Get(), QEL_DCMD_BLK_GEOMETRY, &g, sizeof(g), nullptr));
    return g;
}

// Setting the length with ftruncate gives a file of several gigabytes without writing its
// contents. Each call truncates and reuses the same path, so only the latest device exists.
std::string MakeDevice(uint64_t bytes) {
    const std::string path = "/tmp/disk.img";
    qel::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    EXPECT_TRUE(fd.Valid());
    EXPECT_EQ(0, ::ftruncate(fd.Get(), static_cast<off_t>(bytes)));
    return path;
}

TEST(BlockDev, UnitFlashDeviceIsThe8GbVariant) {
    QUARV_REQUIRE_UNITROOT();
    const QelDriveGeometry g = AskGeometry("/dev/hd0");
    EXPECT_EQ(512u, g.bytesPerSector);
    EXPECT_EQ(7456u, g.cylinders);
    EXPECT_EQ(64u, g.heads);
    EXPECT_EQ(32u, g.sectorsPerTrack);
    EXPECT_EQ(k8GbKiB, SizeKiB(g));
    for (uint32_t w : g.reserved) {
        EXPECT_EQ(0u, w);
    }
}

TEST(BlockDev, GeometryFollowsTheDeviceSizeAcrossThe8GbBoundary) {
    QUARV_REQUIRE_UNITROOT();
    // Two sectors of 512 bytes make one KiB, so this is 15269888.
    const uint64_t exact = 2ull * k8GbKiB;  // sectors of the 8 GB device
    struct Case {
        uint64_t sectors;
        bool is8Gb;
    };
    // One sector more is lost in the halving and still counts as 8 GB. One less gives 7634943 KiB
    // and two more give 7634945, so both fall outside.
    const Case cases[] = {{exact, true},
                          {exact + 1, true},
                          {exact - 1, false},
                          {exact + 2, false},
                          {exact * 2, false}};
    for (const Case& c : cases) {
        const QelDriveGeometry g = AskGeometry(MakeDevice(c.sectors * kSector));
        // The product must equal the sector count exactly, even for exact + 1, which is no
        // multiple of 64 * 32. The geometry therefore can't keep those two factors for every size.
        // The 64-bit start avoids a wrap in the product.
        EXPECT_EQ(c.sectors, uint64_t{g.cylinders} * g.heads * g.sectorsPerTrack) << c.sectors;
        EXPECT_EQ(c.is8Gb, SizeKiB(g) == k8GbKiB) << c.sectors;
    }
    // A tail shorter than a sector is not part of the geometry.
    const QelDriveGeometry g = AskGeometry(MakeDevice(exact * kSector + 100));
    EXPECT_EQ(k8GbKiB, SizeKiB(g));
}

TEST(BlockDev, ControlFileGivesADeviceAnotherGeometry) {
    QUARV_REQUIRE_UNITROOT();
    // The fields are cylinders, heads, sectors per track and bytes per sector. 14912 is twice
    // 7456, and as the formula ignores the sector size, the result doubles too.
    quarv_test::WriteFileText(qel::ControlPath("geometry.hd0"), "14912 64 32 256\n");
    QelDriveGeometry g = AskGeometry("/dev/hd0");
    EXPECT_EQ(256u, g.bytesPerSector);
    EXPECT_EQ(14912u, g.cylinders);
    EXPECT_EQ(2u * k8GbKiB, SizeKiB(g)) << "same formula whatever the sector size";
    // With the control file gone, the next request must report the device's own geometry again.
    // Leaving the file behind would also change what other tests see on this device.
    ASSERT_EQ(0, ::unlink(qel::ControlPath("geometry.hd0").c_str()));
    g = AskGeometry("/dev/hd0");
    EXPECT_EQ(512u, g.bytesPerSector);
}

TEST(BlockDev, GeometryRequestRefusesBadCalls) {
    QUARV_REQUIRE_UNITROOT();
    qel::UniqueFd fd(::open("/dev/hd0", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    QelDriveGeometry g;
    // Starts at a nonzero value to show that a refused request still resets it to 0.
    int info = 7;
    EXPECT_EQ(ENOTTY, devctl(fd.Get(), 0x1234, &g, sizeof(g), &info));
    EXPECT_EQ(0, info);
    EXPECT_EQ(EINVAL, devctl(fd.Get(), QEL_DCMD_BLK_GEOMETRY, &g, 95, nullptr));
    EXPECT_EQ(EINVAL, devctl(fd.Get(), QEL_DCMD_BLK_GEOMETRY, nullptr, sizeof(g), nullptr));
    EXPECT_EQ(EBADF, devctl(-1, QEL_DCMD_BLK_GEOMETRY, &g, sizeof(g), nullptr));
    qel::UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // A valid descriptor that is no block device gets ENOTTY, the same answer as an unknown
    // command, while a closed or negative descriptor gets EBADF.
    EXPECT_EQ(ENOTTY, devctl(null.Get(), QEL_DCMD_BLK_GEOMETRY, &g, sizeof(g), nullptr));
}

// Byte i is seed + 7 * i, cut to a char: seed 1 gives 1, 8, 15 and so on. The values repeat after
// 256 bytes.
std::vector<char> Pattern(size_t bytes, char seed) {
    std::vector<char> v(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        v[i] = static_cast<char>(seed + i * 7);
    }
    return v;
}

TEST(BlockDev, BlocksRoundTripOnTheFlashDeviceWithoutGrowingIt) {
    QUARV_REQUIRE_UNITROOT();
    qel::UniqueFd fd(::open("/dev/hd0", O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    uint64_t size = 0;
    ASSERT_EQ(0, qel::DeviceBytes(fd.Get(), &size));
    // Blocks count from 0, so the last one is the number of sectors minus one.
    const unsigned last = static_cast<unsigned>(size / kSector) - 1;

    const std::vector<char> data = Pattern(3 * kSector, 1);
    EXPECT_EQ(3, writeblock(fd.Get(), kSector, 5, 3, data.data()));
    std::vector<char> back(3 * kSector);
    EXPECT_EQ(3, readblock(fd.Get(), kSector, 5, 3, back.data()));
    EXPECT_EQ(data, back);
    // The neighbours stay zero.
    std::vector<char> around(kSector, 1);
    // Block 4 lies directly before the written blocks 5 to 7. The buffer was filled with ones, so
    // a read that stored nothing would be noticed.
    EXPECT_EQ(1, readblock(fd.Get(), kSector, 4, 1, around.data()));
    EXPECT_EQ(std::vector<char>(kSector, 0), around);

    // At the end only the blocks inside the device move.
    EXPECT_EQ(1, writeblock(fd.Get(), kSector, last, 3, data.data()));
    // The buffer still holds the same pattern from the first read, so without clearing it the
    // comparison below would prove nothing.
    std::fill(back.begin(), back.end(), 0);
    EXPECT_EQ(1, readblock(fd.Get(), kSector, last, 3, back.data()));
    EXPECT_EQ(0, std::memcmp(data.data(), back.data(), kSector));
    // Past the end the two directions differ: a read reports 0 blocks, like the end of a file,
    // while a write fails with ENOSPC.
    EXPECT_EQ(0, readblock(fd.Get(), kSector, last + 1, 1, back.data()));
    errno = 0;
    EXPECT_EQ(-1, writeblock(fd.Get(), kSector, last + 1, 1, data.data()));
    EXPECT_EQ(ENOSPC, errno);
    uint64_t after = 0;
    ASSERT_EQ(0, qel::DeviceBytes(fd.Get(), &after));
    EXPECT_EQ(size, after);

    // Block numbers far beyond 4 GiB of bytes are addressed without overflow.
    EXPECT_EQ(1, writeblock(fd.Get(), kSector, 0xE00000, 1, data.data()));
    char raw[512];
    ASSERT_EQ(512, ::pread(fd.Get(), raw, sizeof(raw), static_cast<off_t>(0xE00000) * 512));
    EXPECT_EQ(0, std::memcmp(raw, data.data(), sizeof(raw)));
}

// A zero block size, a negative count, a null buffer and a bad descriptor each give -1. A count of
// zero is a valid request that moves nothing and returns 0.
TEST(BlockDev, TransfersRefuseBadArgumentsAndHandleZeroBlocks) {
    QUARV_REQUIRE_UNITROOT();
    qel::UniqueFd fd(::open("/dev/hd0", O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    char buf[1024] = {};
    EXPECT_EQ(-1, readblock(fd.Get(), 0, 0, 1, buf));
    EXPECT_EQ(-1, readblock(fd.Get(), kSector, 0, -1, buf));
    EXPECT_EQ(-1, readblock(fd.Get(), kSector, 0, 1, nullptr));
    EXPECT_EQ(-1, writeblock(fd.Get(), kSector, 0, 1, nullptr));
    EXPECT_EQ(-1, readblock(-1, kSector, 0, 1, buf));
    EXPECT_EQ(0, readblock(fd.Get(), kSector, 0, 0, buf));
    EXPECT_EQ(0, writeblock(fd.Get(), kSector, 0, 0, buf));
}

TEST(BlockDev, ReadOfAFileCountsOnlyWholeBlocks) {
    QUARV_REQUIRE_UNITROOT();
    // 1000 bytes hold one block of 512 and a rest of 488, which isn't counted.
    const std::vector<char> data = Pattern(1000, 3);
    quarv_test::WriteFileText("/tmp/file.bin", std::string(data.begin(), data.end()));
    qel::UniqueFd fd(::open("/tmp/file.bin", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    std::vector<char> back(2 * kSector, 0);
    EXPECT_EQ(1, readblock(fd.Get(), kSector, 0, 2, back.data()));
    EXPECT_EQ(0, std::memcmp(data.data(), back.data(), kSector));
    // Other block sizes address by their own size.
    EXPECT_EQ(3, readblock(fd.Get(), 256, 0, 4, back.data()));
    // Block 2 of 256 bytes starts at byte 512. Of the 488 bytes left there, only one whole block
    // fits.
    EXPECT_EQ(1, readblock(fd.Get(), 256, 2, 4, back.data()));
    EXPECT_EQ(0, std::memcmp(data.data() + 512, back.data(), 256));
}

}  // namespace
