// Helpers shared by the package-check tests: a private temp folder, files, and
// running the real command-line peers (openssl, sha256sum) without a shell.
#pragma once

#include <string>
#include <vector>

namespace install_test {

// A fresh folder under the system's temp folder, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// Runs argv[0] with the arguments; returns its exit status (-1 when it could not
// run). Standard output goes to `out` when given; standard error is kept in
// `err` when given, else discarded.
int Run(const std::vector<std::string>& argv, std::string* out = nullptr,
        std::string* err = nullptr);

// The first word of `sha256sum path`.
std::string Sha256sum(const std::string& path);

}  // namespace install_test
