/*
 * Gives a test a uniquely named scratch folder plus helpers that write, read and probe files by
 * path. The folder lives as long as its object, so a path built from it is good only until the
 * destructor runs. Writing and reading throw on failure, while the existence check just answers
 * false.
 */
#include "tests/platform/temp_dir_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace qel_test {

TempDir::TempDir() {
    std::string pattern = testing::TempDir() + "qel_platform_XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // One check covers a failed open too, since a write on a failed stream leaves it failed.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat doesn't follow links, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace qel_test
