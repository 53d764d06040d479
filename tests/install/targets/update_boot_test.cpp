#include "install/targets/update_boot.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// What the boot tool printed, and the value read from it (-1: no number).
TEST(UpdateBootOutput, PrintedValue) {
    const std::pair<const char*, int> printed[] = {
        {"0\n", 0}, {"  0", 0},    {"\t\n7 rest", 7}, {"1\n", 1}, {"-3", -3},
        {"", -1},   {"   \n", -1}, {"ok", -1},        {"+", -1},  {"99999999999", -1},
    };
    for (const auto& [output, value] : printed) {
        EXPECT_EQ(OVRA_ParseUpdateBootOutput(output), value) << '"' << output << '"';
    }
}

}  // namespace
