/*
 * Checks the two steps a data blob goes through: its SHA-1 is appended to the file as hex text,
 * then the file's bytes are encrypted for a certificate into DER enveloped data. The openssl
 * command line acts as the independent judge, recomputing digests and decrypting with the test
 * keys. One set of certificates serves the whole suite, while each test works in its own
 * directory. A certificate counts as absent when its path names a file nobody wrote.
 */
#include "install/checks/data_blob_crypto.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/kxlog.h"
#include "tests/common/test_files.h"
#include "tests/install/checks/test_pki.h"

using install_test::TestPki;
using qel_test::Exists;
using qel_test::ReadFile;
using qel_test::Run;
using qel_test::TempDir;
using qel_test::WriteFile;

namespace {

// With -r openssl prints the digest first, then a space and the file name, so the text up to the
// first space is the digest. A failed run gives an empty string, which cannot equal a 40-digit
// digest.
std::string Sha1Text(const std::string& path) {
    std::string out;
    if (Run({"openssl", "dgst", "-sha1", "-r", path}, &out) != 0) {
        return std::string();
    }
    return out.substr(0, out.find(' '));
}

// Set before the first test of the suite and deleted after the last; Paths and Decrypt dereference
// it unchecked.
TestPki* g_pki = nullptr;

class DataBlob : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_pki = new TestPki();
        g_pki->MakeCa("ca", "20200101000000Z", "20400101000000Z");
        g_pki->MakeCert("prod", "ca", "encrypt", "20200101000000Z", "20400101000000Z");
        g_pki->MakeCert("dev", "ca", "encrypt", "20200101000000Z", "20400101000000Z");
    }
    static void TearDownTestSuite() {
        delete g_pki;
        g_pki = nullptr;
    }

    OVRA_DataBlobPaths Paths(bool prod, bool dev) const {
        return {dir_ / "data_blob.txt", prod ? g_pki->CertOf("prod") : dir_ / "no_prod.pem",
                dev ? g_pki->CertOf("dev") : dir_ / "no_dev.pem"};
    }

    // Decrypts DER enveloped data with the openssl command line.
    std::string Decrypt(const std::string& der, const std::string& recipient) {
        WriteFile(dir_ / "enc.der", der);
        const std::string out = dir_ / "dec.txt";
        // A second call in the same test must not find the text that an earlier decryption left.
        std::remove(out.c_str());
        std::string err;
        const int rc = qel_test::Run(
            {"openssl", "smime", "-decrypt", "-binary", "-inform", "DER", "-in", dir_ / "enc.der",
             "-recip", g_pki->CertOf(recipient), "-inkey", g_pki->KeyOf(recipient), "-out", out},
            nullptr, &err);
        // The failure text differs from the blobs used here, so a comparison with the wrong
        // recipient's result works without a separate status.
        return rc == 0 ? ReadFile(out) : "decrypt failed: " + err;
    }

    TempDir dir_;
};

// The encrypted buffer passes to the caller as an array, so it needs delete[] and not the plain
// delete of a default unique_ptr.
struct BufferFree {
    void operator()(unsigned char* p) const { delete[] p; }
};

}  // namespace

TEST_F(DataBlob, DigestOfThreeBytesIsAppended) {
    const std::string path = dir_ / "data_blob.txt";
    WriteFile(path, "abc");
    OVRA_DataBlob_Hash_Value(path);
    const std::string text = ReadFile(path);
    // 3 bytes of blob and 40 hex digits, with no line end between or after them.
    ASSERT_EQ(text.size(), 43u);
    EXPECT_EQ(text.substr(0, 3), "abc");
    EXPECT_EQ(text.substr(3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    WriteFile(dir_ / "abc", "abc");
    EXPECT_EQ(text.substr(3), Sha1Text(dir_ / "abc"));
}

// A missing file is hashed as zero bytes and created, so it ends up holding the digest alone.
TEST_F(DataBlob, AbsentFileGetsTheDigestOfNothing) {
    const std::string path = dir_ / "data_blob.txt";
    OVRA_DataBlob_Hash_Value(path);
    EXPECT_EQ(ReadFile(path), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(DataBlob, LargeBlobDigestMatchesOpenssl) {
    const std::string path = dir_ / "data_blob.txt";
    std::string blob;
    // 12 fixed characters per entry plus 488890 digits make 1688890 bytes, so the digest must hold
    // over a large input.
    for (int i = 0; i < 100000; ++i) {
        blob += "<DID id=\"" + std::to_string(i) + "\"/>";
    }
    WriteFile(path, blob);
    // Copied before the digest is appended, because afterwards the file no longer holds just the
    // hashed bytes.
    WriteFile(dir_ / "copy", blob);
    OVRA_DataBlob_Hash_Value(path);
    const std::string text = ReadFile(path);
    ASSERT_EQ(text.size(), blob.size() + 40);
    EXPECT_EQ(text.substr(blob.size()), Sha1Text(dir_ / "copy"));
}

TEST_F(DataBlob, EncryptsForTheProductionCertificateFirst) {
    // The length 24 takes in the inner zero byte and the literal's own terminator, so text
    // handling that stops at a zero or rewrites line ends would show.
    const std::string blob =
        std::string("blob text\r\nwith\0binary\n", 24) + std::string(5000, 'x');
    WriteFile(dir_ / "data_blob.txt", blob);
    unsigned char* raw = nullptr;
    int size = 0;
    qel::LogCapture log;
    ASSERT_EQ(OVRA_Encrypt_Data_Blob(raw, size, Paths(true, true)), 0);
    std::unique_ptr<unsigned char, BufferFree> buffer(raw);
    ASSERT_GT(size, 0);
    EXPECT_EQ(buffer.get()[size], 0) << "one extra 0 byte";
    const std::string der(reinterpret_cast<char*>(buffer.get()), static_cast<size_t>(size));
    EXPECT_EQ(Decrypt(der, "prod"), blob) << "raw bytes, no line-end conversion";
    EXPECT_NE(Decrypt(der, "dev"), blob);
    EXPECT_TRUE(log.Contains("Production Certificate for DataBlob " + g_pki->CertOf("prod")));

    std::string parsed;
    // Reads the enc.der that the Decrypt calls above left in the directory.
    ASSERT_EQ(
        qel_test::Run({"openssl", "asn1parse", "-inform", "DER", "-in", dir_ / "enc.der"}, &parsed),
        0);
    EXPECT_NE(parsed.find("pkcs7-envelopedData"), std::string::npos);
    EXPECT_NE(parsed.find("aes-256-cbc"), std::string::npos);
}

TEST_F(DataBlob, DevelopmentCertificateWhenProductionIsAbsent) {
    WriteFile(dir_ / "data_blob.txt", "abc");
    OVRA_DataBlob_Hash_Value(dir_ / "data_blob.txt");
    unsigned char* raw = nullptr;
    int size = 0;
    ASSERT_EQ(OVRA_Encrypt_Data_Blob(raw, size, Paths(false, true)), 0);
    std::unique_ptr<unsigned char, BufferFree> buffer(raw);
    const std::string der(reinterpret_cast<char*>(buffer.get()), static_cast<size_t>(size));
    // The decrypted text is the blob followed by its digest: both travel inside the envelope.
    EXPECT_EQ(Decrypt(der, "dev"), "abca9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(DataBlob, Refusals) {
    unsigned char sentinel = 0;
    // A non-null start value shows whether a refused call writes to the out parameters; it points
    // to a local, so it is not freed.
    unsigned char* raw = &sentinel;
    int size = 7;
    WriteFile(dir_ / "data_blob.txt", "abc");
    {
        qel::LogCapture log;
        EXPECT_EQ(OVRA_Encrypt_Data_Blob(raw, size, Paths(false, false)), -2);
        EXPECT_TRUE(
            log.Contains("Opps....None of the Certificates [for signing of data Blob] are "
                         "found on this LUMO module"));
    }
    OVRA_DataBlobPaths not_pem = Paths(false, false);
    not_pem.production_cert = dir_ / "garbage.pem";
    WriteFile(not_pem.production_cert, "not a certificate\n");
    EXPECT_EQ(OVRA_Encrypt_Data_Blob(raw, size, not_pem), -2);

    OVRA_DataBlobPaths no_blob = Paths(true, false);
    no_blob.blob = dir_ / "absent.txt";
    EXPECT_EQ(OVRA_Encrypt_Data_Blob(raw, size, no_blob), -2);
    EXPECT_EQ(raw, &sentinel) << "the out buffer is untouched on failure";
    EXPECT_EQ(size, 7);
    // Unlike the digest step, encryption does not create a missing blob.
    EXPECT_FALSE(Exists(no_blob.blob));
}
