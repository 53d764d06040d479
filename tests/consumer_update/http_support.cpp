/*
 * Gives a test its own fake server and configuration record, with the global configuration pointer
 * redirected to that record until TearDown restores it, and builds files from a repeatable byte
 * pattern.
 */
#include "http_support.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

namespace http_test {

void CloudTest::SetUp() {
    // The 40-second pause between upload attempts, at a thousandth.
    ::setenv("QEL_TIME_SCALE", "0.001", 1);
    cloud_ = std::make_unique<quarv_cloud::FakeCloud>();
    saved_ = Obj_ovra_lumoonfig;
    config_ = OVRA_Config();
    // A fault must end an attempt within a second or two.
    config_.net_download_low_speed_time = 1;
    config_.net_download_low_speed_limit = 100;
    Obj_ovra_lumoonfig = &config_;
}

void CloudTest::TearDown() {
    Obj_ovra_lumoonfig = saved_;
    cloud_.reset();
}

std::string CloudTest::MakePackage(const std::string& name, uint64_t size, int seed) {
    return dir_.Write(name, Pattern(0, size, seed));
}

quarv_cloud::Rule RuleFor(const std::string& method, const std::string& path, int times) {
    quarv_cloud::Rule r;
    r.method = method;
    r.path = path;
    r.times = times;
    return r;
}

std::string Pattern(uint64_t from, uint64_t size, int seed) {
    std::string s(size, '\0');
    for (uint64_t i = 0; i < size; ++i) {
        // With seed 7, byte 2 is (2 * 131 + 7) % 251 = 18. Counting from `from` lets a tail be
        // generated without the bytes before it.
        s[i] = static_cast<char>(((from + i) * 131 + static_cast<uint64_t>(seed)) % 251);
    }
    return s;
}

uint64_t FileSize(const std::string& path) {
    struct stat st;
    // A missing file counts as 0 bytes, so callers can poll before it exists.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace http_test
