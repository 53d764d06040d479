// Helpers of the vehicle-log tests: the provisioning store written and read
// at its fixed place on "/dev/hd0" without the unit's code, a module
// certificate made at test time with openssl, and independent decoders.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/test_files.h"

namespace vlog_test {

using Key = std::array<uint8_t, 16>;

// Device key i (1 to 8) of the test unit: bytes differ per key and position.
Key TestKey(int item);
inline constexpr const char* kTestEsn = "ESN12345";

// Writes the provision data (eight keys and the ESN) where the store keeps it:
// byte 1 of the last MiB of "/dev/hd0". False when the device can't be written.
bool WriteProvisioning(const std::string& esn = kTestEsn);
// The cache folders program entry makes.
void MakeCacheDirs();
// Lower-case hex of bytes.
std::string Hex(const uint8_t* data, size_t size);
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& a) {
    return Hex(a.data(), a.size());
}

// A module-encryption key pair made with openssl; the certificate is placed
// at the unit's development certificate path.
class ModuleCertificate {
  public:
    ModuleCertificate();
    bool Ok() const { return ok_; }
    // The content of DER enveloped data, decrypted with `openssl cms`; empty on failure.
    std::string Decrypt(const std::string& der) const;

  private:
    qel_test::TempDir dir_;
    bool ok_ = false;
};

// Standard base64 decoded with `openssl base64 -d -A`; empty on failure.
std::string Base64Decode(const std::string& text);

// Runs python3 with the script text and arguments; its exit status, output in `out`.
int Python(const std::string& script, const std::vector<std::string>& args, std::string* out,
           std::string* err = nullptr);

// Splits at "\n"; the text after the last line end is the last element.
std::vector<std::string> Lines(const std::string& text);

}  // namespace vlog_test
