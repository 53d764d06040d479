/*
 * Computes SHA-1 digests as hexadecimal text and encrypts a blob, from a file or from memory, for
 * a recipient's certificate. Both encrypting functions wrap their input in a BIO and hand it to
 * EncryptInput, which picks the certificate, envelopes the data and copies the DER result into a
 * buffer the caller owns. Each stage logs its own failure or leaves it to the return code, and the
 * OpenSSL objects are freed by their handles on every path.
 */
#include "install/checks/data_blob_crypto.h"

#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "install/checks/crypto_support.h"
#include "install/log_scope.h"
#include "platform/kxlog.h"

using ovra_crypto::BioPtr;
using ovra_crypto::FilePresent;
using ovra_crypto::Pkcs7Ptr;
using ovra_crypto::X509Ptr;
using ovra_crypto::X509StackPtr;

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// SHA-1 of the file's content in chunks; an unopenable file is empty content.
bool Sha1OfFile(const std::string& path, unsigned char digest[20]) {
    ovra_crypto::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) {
        return false;
    }
    FilePtr in(std::fopen(path.c_str(), "rb"));
    // With no file the digest is finished without input, which gives the SHA-1 of zero bytes
    // rather than a failure.
    if (in) {
        unsigned char chunk[32768];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), in.get())) > 0) {
            if (EVP_DigestUpdate(ctx.get(), chunk, n) != 1) {
                return false;
            }
        }
    }
    unsigned int length = 0;
    return EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1 && length == 20;
}

std::string HexText(const unsigned char digest[20]) {
    char text[41] = {0};
    for (int i = 0; i < 20; ++i) {
        // Each call writes two digits and a NUL, and the next call overwrites that NUL: byte 0x0a
        // at i = 1 puts "0a" at 2 and 3. The last NUL lands on index 40, the spare place in text.
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    }
    return std::string(text, 40);
}

}  // namespace

const OVRA_DataBlobPaths& OVRA_UnitDataBlobPaths() {
    // Built once, on the first call; the returned reference stays valid, so it can serve as the
    // default argument of the encrypting functions.
    static const OVRA_DataBlobPaths paths{"/fs/images/ovra_cache/data_blob.txt",
                                          "/fs/mp/usr/share/prod-lumo-modenc-g3-a2.pem",
                                          "/fs/mp/usr/share/dev-lumogen3-enc-1-pub.pem"};
    return paths;
}

std::string OVRA_DataBlob_Digest_Text(const std::string& text) {
    unsigned char digest[20];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1 ||
        length != 20) {
        return std::string();
    }
    return HexText(digest);
}

void OVRA_DataBlob_Hash_Value(const std::string& path) {
    OVRA_LOG_SCOPE();
    unsigned char digest[20];
    if (!Sha1OfFile(path, digest)) {
        KXLOG_ERR("Unable to open %s", path.c_str());
        return;
    }
    const std::string text = HexText(digest);
    // Sha1OfFile has closed its handle by now, so the digest covers the content before this
    // append. A second call therefore hashes the first digest as well and adds another 40 digits.
    // Mode "ab" creates the file if it is absent.
    FilePtr out(std::fopen(path.c_str(), "ab"));
    if (!out) {
        KXLOG_ERR("Unable to open %s", path.c_str());
        return;
    }
    // The flush brings a write error out here, because FileCloser ignores what fclose returns.
    if (std::fwrite(text.data(), 1, 40, out.get()) != 40 || std::fflush(out.get()) != 0) {
        KXLOG_ERR("Unable to open %s", path.c_str());
    }
}

namespace {

// The first recipient certificate present, production first; empty when none is.
std::string RecipientCertificate(const OVRA_DataBlobPaths& paths) {
    if (FilePresent(paths.production_cert)) {
        KXLOG_INFO("Production Certificate for DataBlob %s is present",
                   paths.production_cert.c_str());
        return paths.production_cert;
    }
    if (FilePresent(paths.development_cert)) {
        KXLOG_INFO("Dev Certificate for DataBlob %s is present", paths.development_cert.c_str());
        return paths.development_cert;
    }
    KXLOG_ERR(
        "Opps....None of the Certificates [for signing of data Blob] are found on this LUMO "
        "module");
    return std::string();
}

X509Ptr ReadCertificate(const std::string& path) {
    BioPtr file(BIO_new_file(path.c_str(), "r"));
    if (!file) {
        KXLOG_ERR("unable to open certificate file: %s for reading!", path.c_str());
        ERR_clear_error();
        return nullptr;
    }
    X509Ptr cert(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        KXLOG_ERR("Failed to parse certificate file(%s) into structure", path.c_str());
        // The error queue is emptied so that a later TakeFirstError does not report this failure
        // as its own.
        ERR_clear_error();
    }
    return cert;
}

// The blob's bytes enveloped for the one recipient (AES-256-CBC); null on failure.
Pkcs7Ptr Envelope(BIO* blob, X509* recipient) {
    // The list only borrows the certificate: X509StackPtr frees the list alone, and the recipient
    // stays with the caller's X509Ptr. sk_X509_push returns the new count, so 0 or less means that
    // nothing was added.
    X509StackPtr recipients(sk_X509_new_null());
    if (!recipients || sk_X509_push(recipients.get(), recipient) <= 0) {
        KXLOG_ERR(" Encryption Failure. Error= %lu, details=%s", 0UL, "no recipient list");
        return nullptr;
    }
    // PKCS7_BINARY keeps the bytes as they are; without it the content would be treated as text
    // and its line ends translated.
    Pkcs7Ptr p7(PKCS7_encrypt(recipients.get(), blob, EVP_aes_256_cbc(), PKCS7_BINARY));
    if (!p7) {
        const ovra_crypto::Error e = ovra_crypto::TakeFirstError();
        KXLOG_ERR(" Encryption Failure. Error= %lu, details=%s", e.code, e.text.c_str());
    }
    return p7;
}

// The DER form of `p7` in a new buffer with one extra 0 byte; false on failure.
bool CopyDer(PKCS7* p7, unsigned char*& out_buffer, int& out_size) {
    BioPtr mem(BIO_new(BIO_s_mem()));
    if (!mem) {
        KXLOG_ERR("Failed to write into buffer: Output buffer is NULL! ");
        return false;
    }
    if (i2d_PKCS7_bio(mem.get(), p7) != 1) {
        ERR_clear_error();
        return false;
    }
    (void)BIO_flush(mem.get());
    BUF_MEM* der = nullptr;
    BIO_get_mem_ptr(mem.get(), &der);
    // The strict bound leaves room for the extra byte: length + 1 still fits an int in the message
    // below.
    if (der == nullptr || der->data == nullptr || der->length == 0 ||
        der->length >= static_cast<size_t>(std::numeric_limits<int>::max())) {
        KXLOG_ERR("Failed to read buffer from BIO!");
        return false;
    }
    const int length = static_cast<int>(der->length);
    unsigned char* buffer = new (std::nothrow) unsigned char[der->length + 1];
    if (buffer == nullptr) {
        out_buffer = nullptr;
        KXLOG_ERR("Failed to allocate output buffer of size %d ", length + 1);
        return false;
    }
    // The memory BIO keeps its own storage and frees it with mem, so the bytes have to be copied
    // out before this function returns.
    std::memcpy(buffer, der->data, der->length);
    // The closing 0 is not counted in out_size: 1000 DER bytes give a buffer of 1001 and a size of
    // 1000.
    buffer[der->length] = 0;
    out_buffer = buffer;
    out_size = length;
    return true;
}

// The certificate first, then the input (null: it could not be opened).
int EncryptInput(BIO* input, const char* input_name, const OVRA_DataBlobPaths& paths,
                 unsigned char*& out_buffer, int& out_size) {
    // Takes ownership before anything can fail, so the input is freed on every return below, also
    // when no certificate is found.
    BioPtr in(input);
    const std::string cert_path = RecipientCertificate(paths);
    if (cert_path.empty()) {
        return -2;
    }
    // The input was opened before this call, but its failure is reported only here, so a missing
    // certificate is the error logged when both are absent.
    if (!in) {
        KXLOG_ERR("Failed to open input file: %s for writing!", input_name);
        ERR_clear_error();
        return -2;
    }
    const X509Ptr cert = ReadCertificate(cert_path);
    if (!cert) {
        return -2;
    }
    const Pkcs7Ptr p7 = Envelope(in.get(), cert.get());
    // The outputs are set only at the end of CopyDer, apart from out_buffer becoming null when the
    // allocation fails. After -2 the caller has no new buffer to delete.
    if (!p7 || !CopyDer(p7.get(), out_buffer, out_size)) {
        return -2;
    }
    KXLOG_INFO("Data Blob: Successfully encrypted to buffer(%p) with size(%d) using certificate %s",
               static_cast<void*>(out_buffer), out_size, cert_path.c_str());
    return 0;
}

}  // namespace

int OVRA_Encrypt_Data_Blob(unsigned char*& out_buffer, int& out_size,
                           const OVRA_DataBlobPaths& paths) {
    OVRA_LOG_SCOPE();
    return EncryptInput(BIO_new_file(paths.blob.c_str(), "rb"), paths.blob.c_str(), paths,
                        out_buffer, out_size);
}

int OVRA_Encrypt_Data_Blob_Text(const std::string& text, unsigned char*& out_buffer, int& out_size,
                                const OVRA_DataBlobPaths& paths) {
    OVRA_LOG_SCOPE();
    // BIO_new_mem_buf takes the length as an int, and a larger size would turn negative in the
    // cast, which it reads as "measure up to the NUL".
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return -2;
    }
    // This BIO reads the string's own bytes without copying them, so text has to stay unchanged
    // until EncryptInput returns.
    return EncryptInput(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), "(memory)",
                        paths, out_buffer, out_size);
}
