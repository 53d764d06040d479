/*
 * Writes manifest text to a file in a private folder and runs the LST reader on it, so tests can
 * state manifests as strings.
 */
#include "tests/install/lst_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace lst_test {

TempDir::TempDir() {
    std::string pattern = ::testing::TempDir() + "lst_test_XXXXXX";
    // mkdtemp fills in the X characters inside pattern itself, which therefore holds the real
    // folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the data, so the check below also catches errors that appear only
    // then.
    out.close();
    EXPECT_TRUE(out.good()) << "cannot write " << file;
    return file;
}

int ParseText(const std::string& text, OVRA_Lst& lst) {
    TempDir dir;
    // The folder lives until the function returns, so the file exists for the whole parse and is
    // removed afterwards.
    return lst.OVRA_ParseAllSections(dir.Write("install.lst", text));
}

}  // namespace lst_test
