/*
 * Computes SHA-1 digests as hex text and encrypts a data blob, read from a file or from memory,
 * into a DER-encoded PKCS#7 envelope. Both encryption entries open their input and pass it to
 * EncryptInput, which picks the recipient certificate and hands over to EncryptFrom for the
 * encryption and the output buffer. Encryption adds no digest of its own, so a caller that wants
 * one inside the envelope has to append it to the blob beforehand.
 */
#include "install/data_blob_crypto.h"

#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "install/crypto_support.h"
#include "platform/kxlog.h"

using ovra_crypto::BioPtr;
using ovra_crypto::FilePresent;
using ovra_crypto::Pkcs7Ptr;
using ovra_crypto::X509Ptr;
using ovra_crypto::X509StackPtr;

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// SHA-1 of the file's content in chunks; an unopenable file is empty content.
bool Sha1OfFile(const std::string& path, unsigned char digest[20]) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) {
        return false;
    }
    FilePtr in(std::fopen(path.c_str(), "rb"));
    if (in) {
        unsigned char chunk[32768];
        size_t n;
        // Chunks keep memory use constant whatever the file size: 70000 bytes are hashed as 32768,
        // 32768 and 4464.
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
        // The size 3 leaves room for two digits and a NUL, which the next round overwrites. The
        // last round, i = 19, writes offsets 38 to 40 and so exactly fills the 41 characters.
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    }
    return std::string(text, 40);
}

}  // namespace

// The paths are built on the first call and live until the program ends, so callers may keep the
// reference.
const OVRA_DataBlobPaths& OVRA_UnitDataBlobPaths() {
    static const OVRA_DataBlobPaths paths{"/fs/images/ovra_cache/data_blob.txt",
                                          "/fs/mp/usr/share/prod-lumo-modenc-g3-a2.pem",
                                          "/fs/mp/usr/share/dev-lumogen3-enc-1-pub.pem"};
    return paths;
}

// Gives 40 lower-case hex digits, the same text OVRA_DataBlob_Hash_Value appends for the same
// bytes, or an empty string when the digest fails.
std::string OVRA_DataBlob_Digest_Text(const std::string& text) {
    unsigned char digest[20];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1 ||
        length != 20) {
        return std::string();
    }
    return HexText(digest);
}

// Appends the digest of the file's present content to the file itself, with no separator or line
// end. A second call hashes the first digest along with the content and adds 40 more characters.
// Failures are only logged, so the caller gets no sign of them.
void OVRA_DataBlob_Hash_Value(const std::string& path) {
    KXLOG_ENTER();
    unsigned char digest[20];
    if (!Sha1OfFile(path, digest)) {
        KXLOG_ERR("Unable to open %s", path.c_str());
        KXLOG_EXIT();
        return;
    }
    const std::string text = HexText(digest);
    // The digest is complete and the reading handle closed before this open. Append mode keeps the
    // content and creates a file that does not exist yet.
    FilePtr out(std::fopen(path.c_str(), "ab"));
    if (!out) {
        KXLOG_ERR("Unable to open %s", path.c_str());
        KXLOG_EXIT();
        return;
    }
    if (std::fwrite(text.data(), 1, 40, out.get()) != 40 || std::fflush(out.get()) != 0) {
        KXLOG_ERR("Unable to open %s", path.c_str());
    }
    KXLOG_EXIT();
}

namespace {

// The recipient certificate: production first, then development; empty when none.
std::string ChooseCertificate(const OVRA_DataBlobPaths& paths) {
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

// Takes ownership of `input` and frees it on every return. The outputs are set only once the
// envelope is complete, except that a failed allocation sets out_buffer to null.
int EncryptFrom(BIO* input, const std::string& cert_path, unsigned char*& out_buffer,
                int& out_size) {
    BioPtr in(input);
    X509Ptr cert;
    {
        BioPtr cert_file(BIO_new_file(cert_path.c_str(), "r"));
        if (!cert_file) {
            KXLOG_ERR("unable to open certificate file: %s for reading!", cert_path.c_str());
            // OpenSSL keeps errors in a queue per thread, and an entry left here would be taken
            // for the cause of a later failure.
            ERR_clear_error();
            return -2;
        }
        cert.reset(PEM_read_bio_X509(cert_file.get(), nullptr, nullptr, nullptr));
        if (!cert) {
            KXLOG_ERR("Failed to parse certificate file(%s) into structure", cert_path.c_str());
            ERR_clear_error();
            return -2;
        }
    }
    X509StackPtr recipients(sk_X509_new_null());
    if (!recipients || sk_X509_push(recipients.get(), cert.get()) <= 0) {
        KXLOG_ERR(" Encryption Failure. Error= %lu, details=%s", 0UL, "no recipient list");
        return -2;
    }
    // PKCS7_BINARY keeps the bytes as they are, without the line-end translation meant for text.
    // The content key is random, so encrypting the same blob twice gives different output.
    Pkcs7Ptr p7(PKCS7_encrypt(recipients.get(), in.get(), EVP_aes_256_cbc(), PKCS7_BINARY));
    if (!p7) {
        const ovra_crypto::Error e = ovra_crypto::TakeFirstError();
        KXLOG_ERR(" Encryption Failure. Error= %lu, details=%s", e.code, e.text.c_str());
        return -2;
    }

    BioPtr mem(BIO_new(BIO_s_mem()));
    if (!mem) {
        KXLOG_ERR("Failed to write into buffer: Output buffer is NULL! ");
        return -2;
    }
    if (i2d_PKCS7_bio(mem.get(), p7.get()) != 1) {
        ERR_clear_error();
        return -2;
    }
    (void)BIO_flush(mem.get());
    BUF_MEM* der = nullptr;
    BIO_get_mem_ptr(mem.get(), &der);
    // The length has to fit out_size, which is an int, and stay below its maximum because `length
    // + 1` is computed as an int further down.
    if (der == nullptr || der->data == nullptr || der->length == 0 ||
        der->length >= static_cast<size_t>(std::numeric_limits<int>::max())) {
        KXLOG_ERR("Failed to read buffer from BIO!");
        return -2;
    }
    const int length = static_cast<int>(der->length);
    // The caller owns this buffer and releases it with delete[]. The extra byte holds a
    // terminating zero that out_size does not count.
    unsigned char* buffer = new (std::nothrow) unsigned char[der->length + 1];
    if (buffer == nullptr) {
        out_buffer = nullptr;
        KXLOG_ERR("Failed to allocate output buffer of size %d ", length + 1);
        return -2;
    }
    std::memcpy(buffer, der->data, der->length);
    buffer[der->length] = 0;
    out_buffer = buffer;
    out_size = length;
    KXLOG_INFO("Data Blob: Successfully encrypted to buffer(%p) with size(%d) using certificate %s",
               static_cast<void*>(buffer), length, cert_path.c_str());
    return 0;
}

}  // namespace

namespace {

// The certificate first, then the input (null: it could not be opened).
int EncryptInput(BIO* in, const char* in_name, const OVRA_DataBlobPaths& paths,
                 unsigned char*& out_buffer, int& out_size) {
    // Held from the start, so the input is freed even when no certificate is found. With both
    // missing, only the missing certificate is logged.
    BioPtr input(in);
    const std::string cert_path = ChooseCertificate(paths);
    if (cert_path.empty()) {
        return -2;
    }
    if (!input) {
        KXLOG_ERR("Failed to open input file: %s for writing!", in_name);
        ERR_clear_error();
        return -2;
    }
    return EncryptFrom(input.release(), cert_path, out_buffer, out_size);
}

}  // namespace

int OVRA_Encrypt_Data_Blob(unsigned char*& out_buffer, int& out_size,
                           const OVRA_DataBlobPaths& paths) {
    KXLOG_ENTER();
    const int rc = EncryptInput(BIO_new_file(paths.blob.c_str(), "rb"), paths.blob.c_str(), paths,
                                out_buffer, out_size);
    KXLOG_EXIT();
    return rc;
}

int OVRA_Encrypt_Data_Blob_Text(const std::string& text, unsigned char*& out_buffer, int& out_size,
                                const OVRA_DataBlobPaths& paths) {
    KXLOG_ENTER();
    // BIO_new_mem_buf takes the length as an int and reads a negative one as a request to use
    // strlen, so a larger size must not reach the cast.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        KXLOG_EXIT();
        return -2;
    }
    // The BIO reads the string in place without copying it, which works because `text` outlives
    // the call.
    const int rc = EncryptInput(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                "(memory)", paths, out_buffer, out_size);
    KXLOG_EXIT();
    return rc;
}
