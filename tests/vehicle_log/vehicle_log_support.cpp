/*
 * Sets up what the unit reads in these tests and decodes what it writes. WriteProvisioning puts
 * the keys of TestKey and the ESN on the device file, and ModuleCertificate makes a key pair whose
 * private half stays in its own folder for Decrypt. Cryptography and base64 are left to the
 * openssl program, run as a child process with files for input and output.
 */
#include "tests/vehicle_log/vehicle_log_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace vlog_test {

namespace {

constexpr off_t kStoreBytes = 1 << 20;
constexpr off_t kProvisionOffset = 1;
constexpr const char* kDevCert = "/fs/mp/usr/share/dev-lumogen3-enc-1-pub.pem";

}  // namespace

// The sum is cut to a byte: key 1 starts with 38, while the last byte of key 8 is 462 - 256 = 206.
Key TestKey(int item) {
    Key k;
    for (size_t i = 0; i < k.size(); ++i) {
        k[i] = static_cast<uint8_t>(item * 37 + i * 11 + 1);
    }
    return k;
}

bool WriteProvisioning(const std::string& esn) {
    std::vector<uint8_t> data;
    for (int item = 1; item <= 8; ++item) {
        const Key k = TestKey(item);
        data.insert(data.end(), k.begin(), k.end());
    }
    std::string e = esn;
    // Cuts or pads the ESN with NULs to 8 bytes, which makes the record 8 * 16 + 8 = 136 bytes.
    e.resize(8, '\0');
    data.insert(data.end(), e.begin(), e.end());
    const int fd = ::open("/dev/hd0", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    // The device must be larger than the store, or the offset below could fall before its start.
    // With 2 MiB the record goes to 1048577.
    bool ok = ::fstat(fd, &st) == 0 && st.st_size > kStoreBytes;
    if (ok) {
        const off_t at = st.st_size - kStoreBytes + kProvisionOffset;
        ok = ::pwrite(fd, data.data(), data.size(), at) == static_cast<ssize_t>(data.size());
    }
    // close comes first in the condition so that the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && ok;
}

void MakeCacheDirs() {
    ::mkdir("/fs/images/ovra_cache", 0755);
    ::mkdir("/fs/images/ovra_installcache", 0755);
}

std::string Hex(const uint8_t* data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", data[i]);
        out += pair;
    }
    return out;
}

ModuleCertificate::ModuleCertificate() {
    const std::string key = dir_ / "module.key";
    const std::string cert = dir_ / "module.pem";
    // "-nodes" leaves the key without a passphrase, so Decrypt can run unattended. The copy is
    // made only after openssl succeeded.
    ok_ = qel_test::Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                         "-out", cert, "-subj", "/CN=test module encryption", "-days", "2"}) == 0 &&
          qel_test::Run({"cp", cert, kDevCert}) == 0;
}

std::string ModuleCertificate::Decrypt(const std::string& der) const {
    const std::string in = dir_.Write("blob.der", der);
    const std::string out = dir_ / "blob.txt";
    // The exit status is checked before blob.txt is read, as an earlier call may have left its
    // text there.
    if (qel_test::Run({"openssl", "cms", "-decrypt", "-binary", "-inform", "DER", "-in", in,
                       "-recip", dir_ / "module.pem", "-inkey", dir_ / "module.key", "-out",
                       out}) != 0) {
        return std::string();
    }
    return qel_test::ReadFile(out);
}

std::string Base64Decode(const std::string& text) {
    qel_test::TempDir dir;
    const std::string in = dir.Write("in.b64", text);
    const std::string out = dir / "out.bin";
    if (qel_test::Run({"openssl", "base64", "-d", "-A", "-in", in, "-out", out}) != 0) {
        return std::string();
    }
    return qel_test::ReadFile(out);
}

int Python(const std::string& script, const std::vector<std::string>& args, std::string* out,
           std::string* err) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return qel_test::Run(argv, out, err);
}

// "a\nb\n" gives "a", "b" and an empty element; an empty text gives one empty element.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

}  // namespace vlog_test
