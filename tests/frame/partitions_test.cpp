// The partition names and the 8 GB test on the unit root's raw flash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/ovra_partitions.h"
#include "platform/kxlog.h"

namespace {

// While this file is absent, IsLumo8GB() sees the geometry of the unit root's own flash.
constexpr const char* kGeometryControl = "/var/lib/qel/control/geometry.hd0";

class GeometryTest : public ::testing::Test {
  protected:
    // Without the removal, an answer written by one test would still hold in the next, and the
    // test on the root's own flash needs it gone.
    void TearDown() override { std::remove(kGeometryControl); }
    static void Answer(uint32_t cylinders, uint32_t heads, uint32_t sectors, uint32_t bytes) {
        std::ofstream(kGeometryControl)
            << cylinders << ' ' << heads << ' ' << sectors << ' ' << bytes << '\n';
    }
};

TEST_F(GeometryTest, UnitRootFlashIsThe8GBVariant) {
    EXPECT_TRUE(IsLumo8GB());
}

TEST_F(GeometryTest, SizeFormulaDecides) {
    // cylinders x heads x sectors halved must equal 0x748000.
    struct Case {
        uint32_t product;
        bool is8gb;
    };
    // Halving is integer division, so 2 x 0x748000 + 1 still gives 0x748000 and passes, while - 1
    // gives 0x747FFF and + 2 gives 0x748001.
    const Case cases[] = {
        {2u * 0x748000, true},
        {2u * 0x748000 + 1, true},
        {2u * 0x748000 - 1, false},
        {2u * 0x748000 + 2, false},
    };
    for (const Case& c : cases) {
        Answer(c.product, 1, 1, 512);
        EXPECT_EQ(IsLumo8GB(), c.is8gb) << c.product;
    }
}

TEST_F(GeometryTest, OddSectorSizeIsLoggedAndTheFormulaStillApplies) {
    // 7456 x 64 x 32 is 15269888, twice 0x748000: the geometry fits and the sector size alone is
    // odd.
    Answer(7456, 64, 32, 256);
    qel::LogCapture log;
    EXPECT_TRUE(IsLumo8GB());
    EXPECT_TRUE(log.Contains("ERROR: Invalid sector size /dev/hd0 - 256"));
}

TEST_F(GeometryTest, QueryNeedsNoWriteAccess) {
    ASSERT_EQ(::chmod("/dev/hd0", 0444), 0);
    // The answer is checked after the mode is back at 0644, so later tests find the device
    // writable.
    const bool is8gb = IsLumo8GB();
    ASSERT_EQ(::chmod("/dev/hd0", 0644), 0);
    EXPECT_TRUE(is8gb);
}

TEST(PartitionsTest, NamesOfTheActiveAndPassivePartitions) {
    ovra_get_app_active_passive_partiotions();
    const std::string active = gact_part;
    const std::string passive = gpass_part;
    // Either partition may be the active one.
    EXPECT_TRUE(active == "/dev/hd0t177" || active == "/dev/hd0t178") << active;
    EXPECT_TRUE(passive == "/dev/hd0t177" || passive == "/dev/hd0t178") << passive;
    EXPECT_NE(active, passive);
    char a[128] = {};
    char p[128] = {};
    EXPECT_EQ(OVRA_Get_Active_Part_ProdHW(a, p), 0);
    EXPECT_EQ(active, a);
}

}  // namespace
