// Helpers of the codec tests: payload patterns shared with the Python
// cross-check, a scratch folder and running a real program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codec_test {

// Byte i is (i * 167 + seed) % 251, as lumop_crosscheck.py builds it.
std::vector<uint8_t> Pattern(size_t size, int seed);

// A 16-byte key that differs per key index.
std::vector<uint8_t> KeyFor(int index);

std::string Hex(const uint8_t* data, size_t size);

// memcmp that also takes the null data pointer of an empty vector.
bool SameBytes(const void* a, const void* b, size_t size);
inline std::string Hex(const std::vector<uint8_t>& v) {
    return Hex(v.data(), v.size());
}

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const void* data, size_t size);
std::vector<std::string> ListDir(const std::string& dir);

// A fresh folder under the system's temporary directory, removed with its content.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Runs argv[0] with the arguments (no shell), stdout to out_path when given;
// returns the exit status, or -1 when it could not run or was killed.
int RunProgram(const std::vector<std::string>& argv, const std::string& out_path = "");

}  // namespace codec_test
