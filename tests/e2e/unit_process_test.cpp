// What the simulator reads of the unit's process while it runs: its peak memory.
#include "tools/sim/unit_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using quarv_sim::UnitProcess;

namespace {

// Peak resident memory (KiB) of `argv` once it reaches `atLeast`, or after 20 s.
long PeakWhileRunning(const std::vector<std::string>& argv, long atLeast) {
    UnitProcess unit;
    std::string error;
    EXPECT_TRUE(unit.Start(argv, {}, "", &error)) << error;
    long peak = -1;
    for (int i = 0; i < 200 && peak < atLeast; ++i) {
        peak = unit.PeakResidentKb().value_or(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    unit.Kill();
    EXPECT_FALSE(unit.PeakResidentKb().has_value()) << "an ended process has no memory";
    return peak;
}

TEST(UnitProcess, TellsThePeakResidentMemoryOfTheRunningProgramAlone) {
    // The program's own memory: not the simulator's, which a spawned child
    // shares until it runs its program.
    const long small = PeakWhileRunning({"/bin/sleep", "30"}, 1);
    const long large = PeakWhileRunning(
        {"/usr/bin/python3", "-c", "import time\nb = bytearray(64 << 20)\ntime.sleep(30)"},
        64 * 1024);
    EXPECT_GT(small, 0);
    EXPECT_LT(small, 16 * 1024);
    EXPECT_GE(large, 64 * 1024);
}

TEST(UnitProcess, NoPeakWithoutARun) {
    UnitProcess unit;
    EXPECT_FALSE(unit.PeakResidentKb().has_value());
}

}  // namespace
