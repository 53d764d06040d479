// Test helpers for the LST reader: manifests written to a private temporary folder.
#pragma once

#include <string>

#include "install/manifest/lst_model.h"
#include "tests/common/test_files.h"

namespace lst_test {

// Writes `text` to a manifest file and parses it into `lst`; returns the reader's result.
int ParseText(const std::string& text, OVRA_Lst& lst);

}  // namespace lst_test
