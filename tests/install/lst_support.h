// Test helpers for the LST reader: manifests written to a private temporary folder.
#pragma once

#include <string>

#include "install/lst_model.h"

namespace lst_test {

// A private folder under the test's temporary directory, removed with its files.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `bytes` to a file of that name in the folder and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;

  private:
    std::string path_;
};

// Writes `text` to a manifest file and parses it into `lst`; returns the reader's result.
int ParseText(const std::string& text, OVRA_Lst& lst);

}  // namespace lst_test
