/*
 * Gives the tests deterministic data, direct access to device files and a way to run one test in a
 * separate process. The file helpers work only on files that exist and never create one, since
 * they open without a create flag and resize with truncate. Child runs start this same executable
 * with a filter and an environment mark, and judge the outcome by both the exit status and the
 * printed test summary.
 */
#include "tests/vehicle_data/vd_test_support.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/command_execute.h"

namespace vd_test {

// A xorshift generator whose state depends only on the seed, so a shorter pattern is the beginning
// of a longer one with the same seed.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    uint32_t x = seed * 2654435761u + 1u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Setting the lowest bit makes every byte odd, so none equals zero or an even filler such
        // as 0xEE.
        out[i] = static_cast<uint8_t>(x | 1u);
    }
    return out;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

bool WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
    // Emptying the file first removes any old tail when the new data is shorter. If the write then
    // fails, the old content is already gone.
    return Resize(path, 0) && WriteAt(path, 0, data);
}

std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t size) {
    std::vector<uint8_t> out(size);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const ssize_t n = ::pread(fd, out.data(), size, static_cast<off_t>(offset));
    ::close(fd);
    // A read error and an offset past the end both give an empty vector.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    // There is no retry, so a short write counts as failure.
    const bool ok = n == static_cast<ssize_t>(data.size());
    // close comes first in the condition so that the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && ok;
}

bool Resize(const std::string& path, uint64_t size) {
    return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

uint64_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string SelfExe() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    // readlink adds no terminating zero, so the length must come from its return value.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

namespace {

constexpr const char* kChildTestVariable = "QUARV_CHILD_TEST";

// Marks the processes started while it lives as child tests.
class ChildTestMark {
  public:
    ChildTestMark() { ::setenv(kChildTestVariable, "1", 1); }
    ~ChildTestMark() { ::unsetenv(kChildTestVariable); }
    ChildTestMark(const ChildTestMark&) = delete;
    ChildTestMark& operator=(const ChildTestMark&) = delete;
};

}  // namespace

bool InChildTest() {
    const char* mark = std::getenv(kChildTestVariable);
    return mark != nullptr && std::string(mark) == "1";
}

bool RunChildTest(const std::string& filter, std::string* output) {
    const ChildTestMark mark;
    const CommandOutcome run = Command_Run(
        {SelfExe(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter}, true);
    if (output != nullptr) {
        *output = run.output;
    }
    // A test that skips itself is not counted as passed, so a skipped child is reported as false
    // although its exit status is success.
    return run.Succeeded() && run.output.find("[  PASSED  ] 1 test.") != std::string::npos;
}

bool RunTracedTest(const std::string& filter, const std::vector<std::string>& straceArgs,
                   const std::string& trace, std::string* output) {
    // The trace goes to its own file, which keeps it out of the output searched for the test
    // summary. strace's options must all come before the executable's path.
    std::vector<std::string> argv = {"strace", "-f", "-o", trace};
    argv.insert(argv.end(), straceArgs.begin(), straceArgs.end());
    argv.push_back(SelfExe());
    argv.push_back("--gtest_also_run_disabled_tests");
    argv.push_back("--gtest_filter=" + filter);
    // LeakSanitizer can't run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Copied because the setenv call may invalidate the pointer getenv returned.
    const std::string saved = asan != nullptr ? asan : "";
    ::setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0").c_str(), 1);
    const ChildTestMark mark;
    const CommandOutcome run = Command_Run(argv, true);
    // A variable that was unset is removed again, not left behind as an empty one.
    if (asan != nullptr) {
        ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
    if (output != nullptr) {
        *output = run.output;
    }
    // A filter that matches nothing passes too, so the child's one test must have run.
    return run.Succeeded() && run.output.find("[  PASSED  ] 1 test.") != std::string::npos;
}

}  // namespace vd_test
