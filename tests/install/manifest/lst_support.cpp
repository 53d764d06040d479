/*
 * Parses each text from an install.lst in a temporary folder whose object lives until the parse
 * has returned.
 */
#include "tests/install/manifest/lst_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace lst_test {

int ParseText(const std::string& text, OVRA_Lst& lst) {
    qel_test::TempDir dir;
    return lst.OVRA_ParseAllSections(dir.Write("install.lst", text));
}

}  // namespace lst_test
