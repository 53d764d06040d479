// Helpers of the vehicle-data tests: device files of the unit root and child runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vd_test {

// Deterministic bytes that differ from zero almost everywhere.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);

// Whole file; empty when it can't be read.
std::vector<uint8_t> ReadAll(const std::string& path);
// Replaces the file's content (same inode, so bind mounts keep it); false on failure.
bool WriteAll(const std::string& path, const std::vector<uint8_t>& data);
// `size` bytes at `offset`; fewer at the end of the file.
std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t size);
bool WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& data);
// Sets the file's size (a sparse extension reads as zeros).
bool Resize(const std::string& path, uint64_t size);
uint64_t FileSize(const std::string& path);

// Path of this test executable.
std::string SelfExe();
// True inside a test that RunChildTest or RunTracedTest started: it works on the
// unit files its parent arranged, so its fixture leaves them as they are.
bool InChildTest();
// Runs one (disabled) test of this executable in a process of its own; true
// when it passed.
bool RunChildTest(const std::string& filter, std::string* output);
// Runs one (disabled) test of this executable under strace with `straceArgs`;
// the trace goes to `trace`. True when the child test passed.
bool RunTracedTest(const std::string& filter, const std::vector<std::string>& straceArgs,
                   const std::string& trace, std::string* output);

}  // namespace vd_test
