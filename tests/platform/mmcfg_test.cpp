/*
 * Checks the boot state of a unit: which of two partitions runs, which one starts next and how far
 * an image update has come. The mmc calls change this state in one small text file, and
 * qel::ApplyBoot plays the boot that puts a pending change into effect. Checksums of the boot
 * files follow the active partition. The tests work on real files under /boot and /tmp, and one
 * installs new boot files, so the others compute the expected boot checksums from the current
 * files.
 */
#include "platform/mmcfg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/unit_control.h"
#include "tests/platform/command_support.h"
#include "tests/platform/unitroot_support.h"

namespace {

using quarv_test::ReadFileText;
using quarv_test::RunCommand;
using quarv_test::WriteFileText;

// The state file outlives a test, so it is removed both before and after each one; without it, the
// unit reads as running partition A with no update pending.
class MmcfgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        ::unlink(qel::kBootStateFile);
    }
    void TearDown() override { ::unlink(qel::kBootStateFile); }

    static std::string Active() {
        char a[MMC_PART_NAME_LEN] = {}, p[MMC_PART_NAME_LEN] = {};
        EXPECT_EQ(0, mmc_get_active_part(a, p));
        return a;
    }
    static std::string Passive() {
        char a[MMC_PART_NAME_LEN] = {}, p[MMC_PART_NAME_LEN] = {};
        EXPECT_EQ(0, mmc_get_active_part(a, p));
        return p;
    }
    static int Flag() {
        // Outside the valid range, so a call that left it untouched could not pass for a stored
        // flag.
        int flag = -1;
        EXPECT_EQ(0, mmc_get_image_update(&flag));
        return flag;
    }
};

TEST_F(MmcfgTest, FreshUnitRunsPartitionAWithNoUpdatePending) {
    EXPECT_EQ("/dev/hd0t177", Active());
    EXPECT_EQ("/dev/hd0t178", Passive());
    EXPECT_EQ(IMG_UPDATE_NOT_PENDING, Flag());
}

TEST_F(MmcfgTest, ToggleTakesEffectOnlyAtTheNextBoot) {
    ASSERT_EQ(0, mmc_toggle_apps_ifs());
    EXPECT_EQ("/dev/hd0t177", Active()) << "the running partition stays active until the boot";
    ASSERT_EQ(0, qel::ApplyBoot(nullptr));
    EXPECT_EQ("/dev/hd0t178", Active());
    EXPECT_EQ("/dev/hd0t177", Passive());
    ASSERT_EQ(0, qel::ApplyBoot(nullptr));
    EXPECT_EQ("/dev/hd0t178", Active()) << "a boot without a toggle keeps the partitions";
    // Toggling twice before a boot still starts the passive one.
    ASSERT_EQ(0, mmc_toggle_apps_ifs());
    // A toggle points the next boot at the partition that is not active; it does not flip the
    // earlier choice. With B active both calls select A, whereas flipping twice would have come
    // back to B.
    ASSERT_EQ(0, mmc_toggle_apps_ifs());
    ASSERT_EQ(0, qel::ApplyBoot(nullptr));
    EXPECT_EQ("/dev/hd0t177", Active());
}

TEST_F(MmcfgTest, BootMovesOnlyAPendingImageUpdateToActivated) {
    struct Case {
        int before;
        int after;
    };
    // Only 1, pending, moves to 2 at a boot; the other three values must survive it unchanged.
    const Case cases[] = {{0, 0}, {1, 2}, {2, 2}, {3, 3}};
    for (const Case& c : cases) {
        ASSERT_EQ(0, mmc_set_image_update(c.before));
        qel::BootState after;
        ASSERT_EQ(0, qel::ApplyBoot(&after));
        // Checks the state handed back by the boot, and then the stored one through the C call,
        // since both must agree.
        EXPECT_EQ(c.after, after.imageUpdate) << "flag " << c.before;
        EXPECT_EQ(c.after, Flag()) << "flag " << c.before;
    }
}

TEST_F(MmcfgTest, FlagOutsideItsRangeIsRefusedAndKeepsTheStoredOne) {
    ASSERT_EQ(0, mmc_set_image_update(3));
    EXPECT_EQ(-1, mmc_set_image_update(4));
    EXPECT_EQ(-1, mmc_set_image_update(-1));
    // The valid range is 0 to 3, and a refused value on either side must not disturb the 3 stored
    // before.
    EXPECT_EQ(3, Flag());
    EXPECT_EQ(-1, mmc_get_image_update(nullptr));
    EXPECT_EQ(-1, mmc_get_active_part(nullptr, nullptr));
}

TEST_F(MmcfgTest, StateFileIsWrittenWholeAndReadBack) {
    ASSERT_EQ(0, mmc_set_image_update(1));
    ASSERT_EQ(0, mmc_toggle_apps_ifs());
    // The flag and the toggle were written by separate calls, so each write must keep what the
    // other stored. The active partition is still A because no boot has happened.
    EXPECT_EQ("mmcfg 1\nactive=A\nnext=B\nimage_update=1\nend\n",
              ReadFileText(qel::kBootStateFile));
    // No temporary file is left behind.
    const quarv_test::CommandResult ls = RunCommand({"ls", "-A", qel::kPlatformStateDir});
    EXPECT_EQ(std::string::npos, ls.output.find(".tmp")) << ls.output;
}

TEST_F(MmcfgTest, TornOrGarbledStateReadsAsDefaults) {
    const std::string whole = "mmcfg 1\nactive=B\nnext=B\nimage_update=2\nend\n";
    qel::BootState s;
    // The undamaged text must parse first, otherwise the refusals below would prove nothing.
    ASSERT_TRUE(qel::ParseBootState(whole, &s));
    EXPECT_EQ('B', s.active);
    EXPECT_EQ(2, s.imageUpdate);
    // Every cut of the file short of its end, and a few garbled ones, read as the defaults.
    std::vector<std::string> bad;
    // Runs from the empty file to one that lacks only its last newline, so the closing line must
    // be complete for the state to count.
    for (size_t n = 0; n < whole.size(); ++n) {
        bad.push_back(whole.substr(0, n));
    }
    bad.push_back("mmcfg 1\nactive=C\nnext=B\nimage_update=2\nend\n");
    bad.push_back("mmcfg 1\nactive=B\nnext=B\nimage_update=7\nend\n");
    bad.push_back("mmcfg 2\nactive=B\nnext=B\nimage_update=2\nend\n");
    bad.push_back(std::string("mmcfg 1\nactive=B\0\nnext=B\nimage_update=2\nend\n", 42));
    for (const std::string& text : bad) {
        WriteFileText(qel::kBootStateFile, text);
        qel::BootState read;
        // Reading reports failure but still fills in the defaults, which is why the C calls below
        // keep working on a damaged file.
        EXPECT_FALSE(qel::ReadBootState(&read)) << text;
        EXPECT_EQ('A', read.active) << text;
        EXPECT_EQ('A', read.next) << text;
        EXPECT_EQ(0, read.imageUpdate) << text;
        EXPECT_EQ("/dev/hd0t177", Active()) << text;
        EXPECT_EQ(0, Flag()) << text;
    }
    // A write after a torn file starts from the defaults.
    ASSERT_EQ(0, mmc_set_image_update(1));
    // Nothing is salvaged from the damaged file: both partitions are A again, and only the new
    // flag is added.
    EXPECT_EQ("mmcfg 1\nactive=A\nnext=A\nimage_update=1\nend\n",
              ReadFileText(qel::kBootStateFile));
}

// The library's checksum is CRC-32 without the final inversion; python's zlib
// gives the ordinary CRC-32 of the same bytes.
uint32_t ReferenceChecksum(const std::string& path) {
    const quarv_test::CommandResult r = RunCommand(
        {"python3", "-c",
         "import sys,zlib;print(zlib.crc32(open(sys.argv[1],'rb').read()) ^ 0xFFFFFFFF)", path});
    EXPECT_EQ(0, r.status);
    // Read as unsigned because a checksum can exceed the range of a signed 32-bit integer.
    return static_cast<uint32_t>(std::stoul(r.output));
}

TEST_F(MmcfgTest, BootChecksumsAreThoseOfTheBootFiles) {
    const uint32_t mlo = mmc_get_mlo_checksum();
    // Zero is the answer for a file that cannot be read, so a nonzero value shows that the boot
    // loader was found.
    EXPECT_NE(0u, mlo);
    EXPECT_EQ(ReferenceChecksum("/boot/MLO"), mlo);
    EXPECT_EQ(ReferenceChecksum("/boot/ifs-A"), mmc_get_ifs_checksum());
    uint32_t check = 0;
    WriteFileText("/tmp/digits", "123456789");
    ASSERT_TRUE(qel::FileChecksum("/tmp/digits", &check));
    // The ordinary CRC-32 of these nine digits is 0xCBF43926; with every bit inverted it is
    // 0x340BC6D9.
    EXPECT_EQ(0x340BC6D9u, check);
}

TEST_F(MmcfgTest, NewBootFilesCountAfterToggleAndBoot) {
    WriteFileText("/tmp/QNX-IFS", "new operating-system image\n");
    WriteFileText("/tmp/MLO", "new boot loader\n");
    const quarv_test::CommandResult r =
        RunCommand({"update_boot", "-i", "/tmp/QNX-IFS", "-m", "/tmp/MLO"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("0\n", r.output);
    // The new boot loader counts at once, while the system image goes to the passive partition and
    // counts only after the toggle and boot below.
    EXPECT_EQ(ReferenceChecksum("/tmp/MLO"), mmc_get_mlo_checksum());
    const uint32_t oldIfs = mmc_get_ifs_checksum();
    EXPECT_EQ(ReferenceChecksum("/boot/ifs-A"), oldIfs) << "the running image is unchanged";
    ASSERT_EQ(0, mmc_toggle_apps_ifs());
    ASSERT_EQ(0, qel::ApplyBoot(nullptr));
    EXPECT_EQ(ReferenceChecksum("/tmp/QNX-IFS"), mmc_get_ifs_checksum());
}

TEST_F(MmcfgTest, MissingBootFileChecksumIsZero) {
    ASSERT_EQ(0, ::rename("/boot/ifs-A", "/boot/ifs-A.saved"));
    // A non-fatal check, so that a failure here still reaches the rename that puts the file back
    // for the other tests.
    EXPECT_EQ(0u, mmc_get_ifs_checksum());
    ASSERT_EQ(0, ::rename("/boot/ifs-A.saved", "/boot/ifs-A"));
    EXPECT_NE(0u, mmc_get_ifs_checksum());
}

TEST_F(MmcfgTest, BootToolAppliesTheBoot) {
    ASSERT_EQ(0, mmc_set_image_update(1));
    ASSERT_EQ(0, mmc_toggle_apps_ifs());
    WriteFileText("/tmp/leftover", "x");
    const quarv_test::CommandResult r = RunCommand({"quarv-mmc", "boot", "--clear-tmp"});
    EXPECT_EQ(0, r.status);
    // One boot applies both changes: the toggle makes B active and flag 1 becomes 2. The next
    // partition equals the active one until another toggle.
    EXPECT_EQ("active=/dev/hd0t178\npassive=/dev/hd0t177\nnext=/dev/hd0t178\nimage_update=2\n",
              r.output);
    EXPECT_EQ(-1, ::access("/tmp/leftover", F_OK)) << "a power cycle empties /tmp";
    EXPECT_EQ("/dev/hd0t178", Active());
    EXPECT_EQ(2, Flag());
    // A subcommand the tool does not accept ends with exit status 2.
    EXPECT_EQ(2, RunCommand({"quarv-mmc", "reboot"}).status);
}

}  // namespace
