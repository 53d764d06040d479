// The partition checksums and their cache files: the CRC over files of every
// size class against Python's CRC-32, the block reads it is made of, the
// reading of cache files and fallback Version.inf files, and when a cached
// value may stand for what is installed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/util/ovra_version_records.h"
#include "platform/kxlog.h"
#include "tests/common/test_files.h"
#include "tests/platform/unitroot_support.h"
#include "tests/vehicle_data/vd_test_support.h"
#include "vehicle_data/checksum/checksum_cache.h"
#include "vehicle_data/checksum/partition_checksum.h"
#include "vehicle_data/checksum/partition_crc.h"

namespace {

// Type 6 in the tests below uses the map files; type 3 uses the application cache and has the
// partition named in gact_part as its source.
constexpr const char* kMapCache = "/fs/rwdata/.chksum/map.cksum";
constexpr const char* kAppsCache = "/fs/rwdata/.chksum/apps.cksum";
constexpr const char* kMapImage = "/fs/images/map.img";
constexpr const char* kMapFallback = "/fs/sd/MAP/Version.inf";

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    qel_test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

void Record(const std::string& qpn, const std::string& type) {
    qel_test::WriteFile(
        "/fs/rwdata/.Version/" + qpn + "_Version.inf",
        "Varnek Part Number = " + qpn + "\nVersion Number = 1.0\nType = " + type + "\n");
}

// Computes straight from the file and leaves the cache alone, so tests use it for the expected
// value. A failure is noted with the path and the test goes on.
uint32_t Crc(const std::string& path) {
    uint32_t crc = 0;
    EXPECT_EQ(getPartitionCksum(path.c_str(), &crc), 0) << path;
    return crc;
}

TEST(PartitionCrc, EverySizeIsTheComplementOfPythonsCrc32) {
    QUARV_REQUIRE_UNITROOT();
    // Empty; less than a block; a block and a tail; whole reads only; whole
    // reads, a short read of blocks and a tail.
    for (size_t size : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{1000}, size_t{16384},
                        size_t{1 << 20}, size_t{3 * (1 << 20) + 5000 + 17}}) {
        SCOPED_TRACE(size);
        const std::string path = "/tmp/crc_" + std::to_string(size);
        WriteBytes(path, vd_test::Pattern(size, static_cast<uint32_t>(size)));
        EXPECT_EQ(static_cast<int64_t>(Crc(path)), qel_test::ComplementedCrc32OfFile(path));
    }
    uint32_t crc = 0;
    EXPECT_EQ(getPartitionCksum("/tmp/crc_0", &crc), 0);
    // CRC-32 of no data is 0, and its complement is 0xFFFFFFFF.
    EXPECT_EQ(crc, 0xFFFFFFFFu) << "an empty file leaves the start value";
}

TEST(PartitionCrc, TheUnitRootsPartitionsAreTheComplementOfPythonsCrc32) {
    QUARV_REQUIRE_UNITROOT();
    WriteBytes("/tmp/head", vd_test::Pattern(200000, 9));
    ASSERT_EQ(
        qel_test::Run({"dd", "if=/tmp/head", "of=/dev/hd0t178", "conv=notrunc", "status=none"}), 0);
    for (const char* device : {"/dev/hd0t177", "/dev/hd0t178", "/boot/MLO", "/boot/ifs-A"}) {
        SCOPED_TRACE(device);
        EXPECT_EQ(static_cast<int64_t>(Crc(device)), qel_test::ComplementedCrc32OfFile(device));
    }
}

TEST(PartitionCrc, WhatCantBeReadIsAFailure) {
    QUARV_REQUIRE_UNITROOT();
    uint32_t crc = 0;
    EXPECT_EQ(getPartitionCksum(nullptr, &crc), -2);
    EXPECT_EQ(getPartitionCksum("/fs/images/none.img", &crc), -2);
    EXPECT_EQ(getPartitionCksum("/fs/images", &crc), -2) << "a folder";
}

// gtest skips a test with DISABLED_ in its name in a normal run. These two are bodies for the
// traced child run that TracedReads starts by filter, and their input files must have been written
// by then.
TEST(PartitionCrcTraced, DISABLED_OneKilobyteLessTwentyFour) {
    Crc("/tmp/traced_1000");
}
TEST(PartitionCrcTraced, DISABLED_OneMebibyte) {
    Crc("/tmp/traced_1m");
}

// The reads of the file as the trace shows them: "pread64 <bytes> at <offset> = <read>",
// "read <bytes> = <read>".
std::vector<std::string> TracedReads(const std::string& filter, const std::string& path) {
    const std::string trace = "/tmp/crc_trace.txt";
    std::string out;
    EXPECT_TRUE(vd_test::RunTracedTest(filter, {"-e", "trace=openat,pread64,read,lseek,close"},
                                       trace, &out))
        << out;
    std::ifstream in(trace);
    // The pattern asks for digits after the equals sign, so a failed open, which returns -1, is
    // passed over.
    const std::regex openRe("openat\\(AT_FDCWD, \"" + path + "\".*\\) = ([0-9]+)");
    std::vector<std::string> reads;
    std::string fd;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (fd.empty() && std::regex_search(line, m, openRe)) {
            fd = m[1];
            continue;
        }
        if (fd.empty()) {
            continue;
        }
        const std::regex preadRe("pread64\\(" + fd + ", .*, ([0-9]+), ([0-9]+)\\) = ([0-9]+)");
        const std::regex readRe("[ \\t]read\\(" + fd + ", .*, ([0-9]+)\\) = ([0-9]+)");
        if (std::regex_search(line, m, preadRe)) {
            reads.push_back("pread64 " + std::string(m[1]) + " at " + std::string(m[2]) + " = " +
                            std::string(m[3]));
        } else if (std::regex_search(line, m, readRe)) {
            reads.push_back("read " + std::string(m[1]) + " = " + std::string(m[2]));
        } else if (line.find("close(" + fd + ")") != std::string::npos) {
            // The number may be given to another file after the close, so later reads on it are
            // not this file's.
            break;
        }
    }
    return reads;
}

TEST(PartitionCrc, ReadsWholeBlocksSixteenKibibytesAtATimeThenTheTail) {
    QUARV_REQUIRE_UNITROOT();
    WriteBytes("/tmp/traced_1000", vd_test::Pattern(1000, 1));
    WriteBytes("/tmp/traced_1m", vd_test::Pattern(1 << 20, 2));
    // For 1000 bytes the tail read asks for 16384 and gets 488, which is 1000 less the block of
    // 512.
    const std::vector<std::string> small =
        TracedReads("PartitionCrcTraced.DISABLED_OneKilobyteLessTwentyFour", "/tmp/traced_1000");
    // One block, then the tail behind it.
    EXPECT_EQ(small, (std::vector<std::string>{"pread64 512 at 0 = 512", "read 16384 = 488"}));
    const std::vector<std::string> big =
        TracedReads("PartitionCrcTraced.DISABLED_OneMebibyte", "/tmp/traced_1m");
    // 64 reads of 16384 make 1048576 bytes, exactly the file, so there is no tail and the list has
    // no plain read.
    std::vector<std::string> expected;
    for (int i = 0; i < 64; ++i) {
        expected.push_back("pread64 16384 at " + std::to_string(i * 16384) + " = 16384");
    }
    EXPECT_EQ(big, expected);
}

TEST(ChecksumFile, LinesGiveTheirValuesAndAnUnfinishedLineNone) {
    QUARV_REQUIRE_UNITROOT();
    // The value starts two characters behind the equals sign, whatever the first of them is:
    // "Checksum=0x5" yields x5, and a second blank stays in the value. A line counts once its line
    // end was read. The long line has 1121 characters: the first piece of 1023 has no line end,
    // and the remaining 98 have no key, so the part number stays empty while the Size line after
    // it is still read.
    struct Case {
        const char* what;
        std::string text;
        const char* qpn;
        const char* checksum;
        const char* size;
    } cases[] = {
        {"as written", "Varnek Part Number = Q1\nChecksum = 0x1a2b\nSize = 42\n", "Q1", "0x1a2b",
         "42"},
        {"size line unfinished", "Varnek Part Number = Q1\nChecksum = 0x1a2b\nSize = 42", "Q1",
         "0x1a2b", ""},
        {"last line wins, other case is no key",
         "Checksum = 0x1\nchecksum = 0x2\nChecksum = 0x3\nSIZE = 7\n", "", "0x3", ""},
        {"value up to the line end, blanks kept", "Varnek Part Number =  Q 2 \r\n", " Q 2 \r", "",
         ""},
        {"no blank behind the sign", "Size =\nChecksum=0x5\n", "", "x5", ""},
        {"a line of more than 1023 characters is read in pieces",
         "Varnek Part Number = " + std::string(1100, 'A') + "\nSize = 9\n", "", "", "9"},
        {"empty", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qel_test::WriteFile("/tmp/f.cksum", c.text);
        // A new object for each row, so a value from the row before cannot pass for one that was
        // read.
        OVRA_ChecksumFileFields f;
        ASSERT_EQ(Parse_Checksum_File("/tmp/f.cksum", &f), 0);
        EXPECT_EQ(f.partNumber, c.qpn);
        EXPECT_EQ(f.checksum, c.checksum);
        EXPECT_EQ(f.size, c.size);
    }
    OVRA_ChecksumFileFields f;
    EXPECT_EQ(Parse_Checksum_File("/tmp/none.cksum", &f), -2);
    qel_test::WriteFile("/tmp/v.inf",
                        "Varnek Part Number = OLD\nType = Map\nVarnek Part Number = NEW  \n");
    // As in the cache file, the last part number line counts and its trailing blanks stay; a
    // missing file gives an empty text instead of an error code.
    EXPECT_EQ(Read_QPN_From_Bkp("/tmp/v.inf"), "NEW  ");
    EXPECT_EQ(Read_QPN_From_Bkp("/tmp/none.inf"), "");
}

TEST(ChecksumFile, PartNumbersAndSizesCompare) {
    QUARV_REQUIRE_UNITROOT();
    EXPECT_EQ(Compare_QPN("", "Q"), -2);
    EXPECT_EQ(Compare_QPN(" \tQ-1\r\n", "Q-1"), 0) << "the reference is trimmed";
    EXPECT_EQ(Compare_QPN("Q-1", "Q-1 "), -2) << "the cached value is not";
    EXPECT_EQ(Compare_QPN("Q-1", "Q-10"), -2);
    WriteBytes("/tmp/sized", vd_test::Pattern(1234, 3));
    EXPECT_EQ(Compare_Size("1234", "/tmp/sized"), 0);
    EXPECT_EQ(Compare_Size("1235", "/tmp/sized"), -2);
    EXPECT_EQ(Compare_Size("", "/tmp/sized"), -2);
    EXPECT_EQ(Compare_Size("0", "/tmp/none"), 0) << "an unreadable file has the size 0";
}

// Sets up two installed parts and a map image of 70000 bytes, with gact_part on one partition of
// the application pair. The tests write or spoil a cache file, ask through Checksum and look at
// both the value and whether it was computed.
class ChecksumCache : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        Record("QPN-MAP-7", "Map");
        Record("QPN-APP-7", "Application");
        ASSERT_EQ(OVRA_read_InfFiles(), 0);
        std::snprintf(gact_part, sizeof(gact_part), "%s", "/dev/hd0t177");
        WriteBytes(kMapImage, vd_test::Pattern(70000, 4));
    }
    // The checksum of `type`, and whether the worker had to compute it.
    uint32_t Checksum(uint32_t type, bool* computed) {
        // The capture has to be open before the call, because the log line of the computation is
        // the sign that tells a computed value from a cached one. A change to that message's
        // wording would make computed false throughout.
        qel::LogCapture log;
        uint32_t crc = 0;
        EXPECT_EQ(OVRA_GetPartitionChecksum(type, &crc), 0);
        *computed = log.Contains("The partition CRC value is");
        return crc;
    }
};

TEST_F(ChecksumCache, AValidFileIsUsedAndAStaleOneRewritten) {
    const uint32_t fresh = Crc(kMapImage);
    bool computed = false;
    EXPECT_EQ(Checksum(6, &computed), fresh);
    EXPECT_TRUE(computed);
    char text[128];
    std::snprintf(text, sizeof(text),
                  "Varnek Part Number = QPN-MAP-7\nChecksum = 0x%x\nSize = 70000\n", fresh);
    EXPECT_EQ(qel_test::ReadFile(kMapCache), text);
    EXPECT_EQ(Checksum(6, &computed), fresh);
    EXPECT_FALSE(computed) << "the cached value stands";

    // A value above 0x7FFFFFFF comes back unchanged.
    qel_test::WriteFile(kMapCache,
                        "Varnek Part Number = QPN-MAP-7\nChecksum = 0xfedcba98\nSize = 70000\n");
    EXPECT_EQ(Checksum(6, &computed), 0xFEDCBA98u);
    EXPECT_FALSE(computed);

    // Each row spoils one thing the cache is checked for. A size line without its end is parsed as
    // an empty size, which Compare_Size refuses; 0x123456789 needs 33 bits. The value 0x1 in the
    // first rows would show at once if such a file were accepted.
    struct Stale {
        const char* what;
        std::string text;
    } stale[] = {
        {"size line without its end",
         "Varnek Part Number = QPN-MAP-7\nChecksum = 0x1\nSize = 70000"},
        {"other size", "Varnek Part Number = QPN-MAP-7\nChecksum = 0x1\nSize = 69999\n"},
        {"other part number", "Varnek Part Number = QPN-MAP-6\nChecksum = 0x1\nSize = 70000\n"},
        {"no checksum", "Varnek Part Number = QPN-MAP-7\nSize = 70000\n"},
        {"checksum no number", "Varnek Part Number = QPN-MAP-7\nChecksum = 0xZ1\nSize = 70000\n"},
        {"checksum of more than 32 bits",
         "Varnek Part Number = QPN-MAP-7\nChecksum = 0x123456789\nSize = 70000\n"},
    };
    for (const Stale& s : stale) {
        SCOPED_TRACE(s.what);
        qel_test::WriteFile(kMapCache, s.text);
        EXPECT_EQ(Checksum(6, &computed), fresh);
        EXPECT_TRUE(computed);
        EXPECT_EQ(qel_test::ReadFile(kMapCache), text) << "rewritten whole, its last line ended";
    }
}

TEST_F(ChecksumCache, TheFallbackVersionInfVouchesForTheCachedPartNumber) {
    // The installed part number is QPN-MAP-7, so the cached one does not match it and has to be
    // accepted through the fallback file, which must name the same number as the cache.
    qel_test::WriteFile(kMapCache,
                        "Varnek Part Number = QPN-MAP-OLD\nChecksum = 0x77\nSize = 70000\n");
    bool computed = false;
    EXPECT_EQ(Checksum(6, &computed), Crc(kMapImage)) << "no fallback file yet";
    // Written again because the request above replaced the file with a fresh one for QPN-MAP-7.
    qel_test::WriteFile(kMapCache,
                        "Varnek Part Number = QPN-MAP-OLD\nChecksum = 0x77\nSize = 70000\n");
    qel_test::WriteFile(kMapFallback, "Type = Map\nVarnek Part Number = QPN-MAP-OLD\n");
    EXPECT_EQ(Checksum(6, &computed), 0x77u);
    EXPECT_FALSE(computed);
}

TEST_F(ChecksumCache, TheApplicationValueStandsForItsDeviceWhateverItsSize) {
    // The size 999 is not compared for this type; the Device line has to match gact_part instead,
    // and the file written later carries Size = 0.
    qel_test::WriteFile(kAppsCache,
                        "Varnek Part Number = QPN-APP-7\nChecksum = 0x1234\nSize = 999\nDevice = "
                        "/dev/hd0t177\n");
    bool computed = false;
    EXPECT_EQ(Checksum(3, &computed), 0x1234u);
    EXPECT_FALSE(computed);
    // The same part number computed on the other partition of the pair.
    std::snprintf(gact_part, sizeof(gact_part), "%s", "/dev/hd0t178");
    // The cached Device now differs from gact_part, so the value for the other partition is not
    // used and the file is rewritten.
    EXPECT_EQ(Checksum(3, &computed), Crc("/dev/hd0t178"));
    EXPECT_TRUE(computed);
    EXPECT_NE(qel_test::ReadFile(kAppsCache).find("Size = 0\nDevice = /dev/hd0t178\n"),
              std::string::npos);
    // An installation about to write the partition drops its value; one of
    // the other partition stays.
    OVRA_DropAppsChecksumCache("/dev/hd0t177");
    // The file was last written for hd0t178, so the first call finds another device and keeps it.
    EXPECT_TRUE(qel_test::Exists(kAppsCache));
    OVRA_DropAppsChecksumCache("/dev/hd0t178");
    EXPECT_FALSE(qel_test::Exists(kAppsCache));
}

TEST_F(ChecksumCache, WithoutTheCacheFolderEveryRequestComputesAndAnswers) {
    ASSERT_EQ(qel_test::Run({"rm", "-rf", "/fs/rwdata/.chksum"}), 0);
    bool computed = false;
    EXPECT_EQ(Checksum(6, &computed), Crc(kMapImage));
    EXPECT_TRUE(computed);
    // Writing fails without the folder, but the request above answered all the same: the cache
    // file is not needed for a result.
    EXPECT_EQ(Write_Checksum_File(6, 1), -2);
    EXPECT_EQ(Write_Checksum_File(1, 1), -2) << "the boot loader has no cache file";
    EXPECT_EQ(Write_Checksum_File(9, 1), -2);
}

TEST_F(ChecksumCache, TypesOutsideTheTableAndMissingImagesFail) {
    uint32_t crc = 0;
    for (uint32_t type : {0u, 9u, 255u}) {
        EXPECT_EQ(OVRA_GetPartitionChecksum(type, &crc), -2) << type;
    }
    EXPECT_EQ(OVRA_GetPartitionChecksum(7, &crc), -2) << "no map extension image";
    ASSERT_EQ(::rename("/boot/MLO", "/boot/MLO.aside"), 0);
    // EXPECT rather than ASSERT, so that a failure here still reaches the rename that puts the
    // file back for later tests.
    EXPECT_EQ(OVRA_GetPartitionChecksum(1, &crc), -2) << "the library gives 0";
    ASSERT_EQ(::rename("/boot/MLO.aside", "/boot/MLO"), 0);
}

}  // namespace
