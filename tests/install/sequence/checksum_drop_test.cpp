// An installation about to write an application partition drops the cached
// checksum computed on that partition, so that a later answer is not the
// value of the bytes it replaced.
#include <gtest/gtest.h>

#include <string>

#include "install/sequence/install_bookkeeping.h"
#include "tests/common/test_files.h"

namespace {

constexpr const char* kAppsCache = "/fs/rwdata/.chksum/apps.cksum";

std::string CacheOn(const std::string& device) {
    return "Varnek Part Number = QPN-APP\nChecksum = 0x1234\nSize = 0\nDevice = " + device + "\n";
}

TEST(ApplicationChecksumCache, WritingAPartitionDropsTheValueComputedOnIt) {
    // The partition tool fails at once: what counts is what happened before it ran.
    qel_test::WriteFile("/var/lib/qel/control/update_part", "fail\n");
    qel_test::WriteFile(kAppsCache, CacheOn("/dev/hd0t177"));
    EXPECT_EQ(OVRA_Update_Utility_QPN(nullptr, "/tmp/none.tar.gz", "/dev/hd0t178"), -2);
    EXPECT_EQ(qel_test::ReadFile(kAppsCache), CacheOn("/dev/hd0t177"))
        << "the value of the other partition stays";
    qel_test::WriteFile(kAppsCache, CacheOn("/dev/hd0t178"));
    EXPECT_EQ(OVRA_Update_Utility_QPN(nullptr, "/tmp/none.tar.gz", "/dev/hd0t178"), -2);
    EXPECT_FALSE(qel_test::Exists(kAppsCache));
}

}  // namespace
