// Reader of the disk-free tool's output in 1-KiB blocks.
#pragma once

#include <cstdint>
#include <string>

// The available-blocks figure: the fourth blank-separated field of the first line
// whose fourth field is a number, so that the Linux tool's header line
// ("Available") and the unit's header-less form both give it. 0 when no line has
// one; a figure too large for 64 bits gives the largest value.
uint64_t OVRA_ParseDfAvailableKiB(const std::string& output);
