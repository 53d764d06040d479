// The general information of the unit's own node and the DIDs the unit
// answers for itself, read from the unit's platform as the unit would: the
// date tool, the disk-free tool, the partitions' file status, the free memory
// the operating system reports for "/proc", the version records, the
// provisioning store and the data blob.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "frame/ovra_globals.h"
#include "platform/bounded_copy.h"
#include "platform/unit_control.h"
#include "tests/common/test_files.h"
#include "tests/vehicle_log/vehicle_log_support.h"
#include "vehicle_data/blob/lumo_data.h"
#include "vehicle_data/general_info/general_info.h"
#include "vehicle_data/general_info/local_dids.h"

namespace {

TEST(GeneralInfoDate, DateAndTimeAsTheLogWritesThem) {
    struct Case {
        const char* date;
        const char* time;
        bool timeRead;
        const char* expected;
    } cases[] = {
        {"2024-05-01\n", "14:05:09+0530\n", true, "2024-05-01T14:05:09+05:30"},
        {"2024-05-01\n", "14:05:09-0800\n", true, "2024-05-01T14:05:09-08:00"},
        {"2024-05-01\n", "", false, "2024-05-01"},
        {"", "14:05:09+0530\n", true, "T14:05:09+05:30"},
        {"2024-05-01\n", "\n", true, "2024-05-01T"},
        {"2024-05-01\n", "5\n", true, "2024-05-01T5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OVRA_LogDateTime(c.date, c.time, c.timeRead), c.expected) << c.expected;
    }
}

TEST(GeneralInfo, TheUnitsPlatformAsItAnswers) {
    qel::CopyBounded(gact_part, "/dev/hd0t177");
    error_msges = "copy failed & <retried>";
    ASSERT_EQ(::mkdir(qel::kControlDir, 0755) == 0 || errno == EEXIST, true);
    qel_test::WriteFile(qel::ControlPath("proc_free_memory"), "123456789\n");

    DilGeneralInfo info;
    EXPECT_EQ(OVRA_set_general_info_values(&info), 0);

    std::string now;
    ASSERT_EQ(qel_test::Run({"date", "+%F"}, &now), 0);
    now.pop_back();
    EXPECT_EQ(info.logGeneratedDateTime.rfind(now + "T", 0), 0u) << info.logGeneratedDateTime;
    // hh:mm:ss and a zone of the form +hh:mm.
    ASSERT_EQ(info.logGeneratedDateTime.size(), now.size() + 1 + 8 + 6);
    EXPECT_EQ(info.logGeneratedDateTime[info.logGeneratedDateTime.size() - 3], ':');

    const char* paths[] = {"/dev/hd0t180", "/dev/hd0t181", "/dev/hd0t177"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(paths[row]);
        EXPECT_EQ(info.partitions[row].partitionType, paths[row]);
        struct stat st;
        ASSERT_EQ(::stat(paths[row], &st), 0);
        EXPECT_EQ(info.partitions[row].partitionTotal, std::to_string(st.st_size));
        std::string df;
        ASSERT_EQ(qel_test::Run({"df", "-k", "-P", paths[row]}, &df), 0);
        unsigned long long blocks = 0, used = 0, available = 0;
        const size_t line = df.find('\n');
        ASSERT_EQ(
            std::sscanf(df.c_str() + line + 1, "%*s %llu %llu %llu", &blocks, &used, &available),
            3);
        // The file system may change a little between the two reads.
        const double unit = std::stod(info.partitions[row].partitionAvailable);
        EXPECT_NEAR(unit, available * 1024.0, 64.0 * 1024 * 1024);
    }
    EXPECT_EQ(info.RAM, "123456789");
    EXPECT_EQ(info.InstallationLog, "copy failed & <retried>");
}

TEST(GeneralInfo, WhatCantBeReadIsNotAvailable) {
    qel::CopyBounded(gact_part, "/dev/hd0t999");
    ASSERT_EQ(::mkdir(qel::kControlDir, 0755) == 0 || errno == EEXIST, true);
    qel_test::WriteFile(qel::ControlPath("proc_free_memory"), "fail\n");
    DilGeneralInfo info;
    EXPECT_EQ(OVRA_set_general_info_values(&info), 0);
    EXPECT_EQ(info.partitions[2].partitionType, "/dev/hd0t999");
    EXPECT_EQ(info.partitions[2].partitionAvailable, "NA");
    EXPECT_EQ(info.partitions[2].partitionTotal, "NA");
    EXPECT_NE(info.partitions[0].partitionTotal, "NA");
    EXPECT_EQ(info.RAM, "0");
}

TEST(GeneralInfo, FreeMemoryOfTheHostWithoutAControl) {
    // The platform gives the real free memory then, as a 32-bit unit counts it.
    const uint32_t free = GetAvailableRAMSpace();
    EXPECT_GT(free, 0u);
}

// The provision CRC of the store as the data blob keeps it: CRC-32 without
// its final inversion, lower-case hex without leading zeros.
TEST(GeneralInfo, ProvisionCrcOfTheStore) {
    ASSERT_TRUE(vlog_test::WriteProvisioning());
    std::string data;
    for (int item = 1; item <= 8; ++item) {
        data += vlog_test::Hex(vlog_test::TestKey(item));
    }
    data += vlog_test::Hex(reinterpret_cast<const uint8_t*>(vlog_test::kTestEsn), 8);
    std::string expected;
    ASSERT_EQ(vlog_test::Python("import sys, zlib; "
                                "print('%x' % (~zlib.crc32(bytes.fromhex(sys.argv[1])) & "
                                "0xffffffff), end='')",
                                {data}, &expected),
              0);
    DilGeneralInfo info;
    OVRA_set_general_info_values(&info);
    EXPECT_EQ(OVRA_ReadBlobText(&LumoData::provisionCrc), expected);

    // A store that can't be read: eight letters f.
    ASSERT_EQ(::unlink("/dev/hd0"), 0);
    OVRA_set_general_info_values(&info);
    EXPECT_EQ(OVRA_ReadBlobText(&LumoData::provisionCrc), "ffffffff");
}

TEST(LocalDids, ValuesFromTheUnitItself) {
    ASSERT_TRUE(vlog_test::WriteProvisioning("ESN55555"));
    OVRA_StoreBlobText(&LumoData::btMac, std::string("a:1b:2c:3d:4e:5f"));
    OVRA_StoreBlobText(&LumoData::wifiMac, std::string(" a:1b:2c:3d:4e:5f"));
    std::string value = "old";
    ovra_get_IBdata(value, ovra_local_did_index("8060"));
    EXPECT_EQ(value, std::string(768, '0'));
    ovra_get_IBdata(value, ovra_local_did_index("8061"));
    EXPECT_EQ(value, std::string(768, '0'));
    // The factory record of the unit root.
    ovra_get_IBdata(value, ovra_local_did_index("8033"));
    EXPECT_EQ(value, "LU5T-14G381-AA");
    ovra_get_IBdata(value, ovra_local_did_index("FD02"));
    EXPECT_EQ(value, "1.0.0");
    ovra_get_IBdata(value, ovra_local_did_index("F141"));
    EXPECT_EQ(value, "ESN55555");
    ovra_get_IBdata(value, ovra_local_did_index("F1D0"));
    EXPECT_EQ(value, "a:1b:2c:3d:4e:5f");
    ovra_get_IBdata(value, ovra_local_did_index("F1D1"));
    EXPECT_EQ(value, " a:1b:2c:3d:4e:5f");
    for (int index : {7, -1, ovra_local_did_index("F188"), ovra_local_did_index("f1d0")}) {
        value = "old";
        ovra_get_IBdata(value, index);
        EXPECT_EQ(value, "") << index;
    }
    // Without a valid application record 8033 and FD02 are empty.
    ASSERT_EQ(::unlink("/fs/mp/Version.inf"), 0);
    ovra_get_IBdata(value, ovra_local_did_index("8033"));
    EXPECT_EQ(value, "");
    ovra_get_IBdata(value, ovra_local_did_index("FD02"));
    EXPECT_EQ(value, "");
}

TEST(LocalDids, AsciiConversion) {
    struct Case {
        const char* hex;
        std::string expected;
    } cases[] = {
        {"414243", "ABC"},
        {"4142004445", std::string("AB\0DE", 5)},
        {"41G", std::string("A\0", 2)},
        {"414", "A\x04"},
        {"", ""},
        {"ff", "\xff"},
    };
    for (const Case& c : cases) {
        std::string out = ">";
        ovra_convert_didformat(c.hex, kDidFormatAscii, out);
        EXPECT_EQ(out, ">" + c.expected) << c.hex;
    }
    std::string out = "kept";
    ovra_convert_didformat("414243", 1, out);
    EXPECT_EQ(out, "kept");
}

}  // namespace
