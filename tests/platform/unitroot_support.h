// Guards for tests that use the unit's paths: they must run inside a unit root.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define QUARV_REQUIRE_UNITROOT()                                                   \
    do {                                                                           \
        const char* inside = std::getenv("QUARV_UNITROOT");                        \
        ASSERT_TRUE(inside != nullptr && inside[0] == '1')                         \
            << "this test uses the unit's paths and runs only inside a unit root"; \
    } while (0)
