// What the simulator learns of the end of the unit's process: status and peak memory.
#include "tools/sim/unit_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using quarv_sim::UnitProcess;

namespace {

// Peak resident memory (KiB) of one run of `argv`.
long PeakOf(const std::vector<std::string>& argv) {
    UnitProcess unit;
    std::string error;
    EXPECT_TRUE(unit.Start(argv, {}, "", &error)) << error;
    EXPECT_TRUE(unit.WaitEnd(std::chrono::seconds(30)));
    EXPECT_EQ(0, unit.LastStatus().value_or(-1));
    return unit.LastPeakRssKb().value_or(-1);
}

TEST(UnitProcess, AnEndedRunTellsItsPeakResidentMemory) {
    const long small = PeakOf({"/bin/true"});
    // 64 MiB touched, page by page.
    const long large = PeakOf({"/usr/bin/python3", "-c", "b = bytearray(64 << 20)"});
    EXPECT_GT(small, 0);
    EXPECT_GE(large, 64 * 1024);
    EXPECT_LT(small, large - 48 * 1024);
}

TEST(UnitProcess, NoPeakBeforeTheFirstRunEnds) {
    UnitProcess unit;
    EXPECT_FALSE(unit.LastPeakRssKb().has_value());
}

}  // namespace
