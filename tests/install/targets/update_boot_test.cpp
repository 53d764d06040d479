#include "install/targets/update_boot.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateBootOutput, PrintedValue) {
    struct Case {
        const char* output;
        int value;
    };
    const Case cases[] = {
        {"0\n", 0}, {"  0", 0},    {"\t\n7 rest", 7}, {"1\n", 1}, {"-3", -3},
        {"", -1},   {"   \n", -1}, {"ok", -1},        {"+", -1},  {"99999999999", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OVRA_ParseUpdateBootOutput(c.output), c.value) << '"' << c.output << '"';
    }
}

}  // namespace
