// Helpers every test suite shares: a private scratch folder, whole-file reads and
// writes, and running a real command-line peer (openssl, sha256sum, tar) without a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel_test {

// A fresh folder under the test's temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path of a name inside the folder.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Writes `bytes` to a file of that name in the folder and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;

  private:
    std::string path_;
};

// Throws when the file cannot be written.
void WriteFile(const std::string& path, const std::string& content);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// True when the path exists (a dangling link counts).
bool Exists(const std::string& path);

// Runs argv[0] (looked up on PATH) with the arguments; returns its exit status
// (-1 when it could not run or was killed). Standard output goes to `out` when
// given; standard error to `err` when given, else it is discarded.
int Run(const std::vector<std::string>& argv, std::string* out = nullptr,
        std::string* err = nullptr);

// The first word of `sha256sum path` (empty on failure).
std::string Sha256sum(const std::string& path);

// Inside a unit root: lays the unit's files out again in place, as a fresh root
// has them (the runner's --relayout); false, with the runner's words in `err`, when it can't.
bool RelayoutUnitRoot(std::string* err = nullptr);
// From now on each test of the program starts from the unit's files as a fresh
// root has them (for programs whose tests share one root when run by hand).
void RelayoutUnitRootBeforeEachTest();

// The unit's raw flash device "/dev/hd0" as a fresh unit root has it: all zeros,
// 0xE90000 blocks of 512 bytes (the 8 GB variant); false when it can't be made.
bool RestoreUnitFlash();

// Bytes of the provisioning store (the last MiB of the unit's "/dev/hd0") at
// a store offset, read and written as raw bytes of the device; empty or false
// when the device can't be read or written there.
std::vector<uint8_t> ReadStoreBytes(uint64_t offset, size_t length);
bool WriteStoreBytes(uint64_t offset, const std::vector<uint8_t>& bytes);

// The bitwise complement of the ordinary CRC-32 of a file (Python's
// binascii.crc32, read in pieces), or of `bytes` (up to 64 KiB, passed as text): what the unit's
// partition and provision checksums must come to. -1 when python3 can't tell.
int64_t ComplementedCrc32OfFile(const std::string& path);
int64_t ComplementedCrc32OfBytes(const std::vector<uint8_t>& bytes);

}  // namespace qel_test
