/*
 * Base64 in both directions runs through an OpenSSL BIO chain: a base64 filter pushed onto a
 * memory BIO. Encoding writes the bytes into the filter and copies the text out of the memory BIO,
 * while decoding reads through the filter until it yields nothing more. The chain owns its BIOs,
 * so results are copied out before it goes out of scope.
 */
#include "consumer_update/base64_util.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/kxlog.h"

namespace {

// Frees the filter and the memory BIO below it; BIO_free would release only the first.
struct BioChainFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
using BioChain = std::unique_ptr<BIO, BioChainFree>;

// base64 filter without line breaks on top of the given memory BIO.
BioChain Base64Over(BIO* mem) {
    if (mem == nullptr) {
        return nullptr;
    }
    BIO* b64 = BIO_new(BIO_f_base64());
    if (b64 == nullptr) {
        // Nothing owns mem before the push, so it is freed by hand here; afterwards the returned
        // chain owns both.
        BIO_free(mem);
        return nullptr;
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    return BioChain(BIO_push(b64, mem));
}

constexpr int kMaxRetries = 1000;

bool WriteAll(BIO* chain, const uint8_t* data, int length) {
    int done = 0;
    int retries = 0;
    while (done < length) {
        const int n = BIO_write(chain, data + done, length - done);
        if (n > 0) {
            done += n;
            retries = 0;
            continue;
        }
        // Only consecutive failures count, since progress resets the counter: the 1001st in a row
        // gives up, and an error that is not retryable ends at once.
        if (!BIO_should_retry(chain) || ++retries > kMaxRetries) {
            return false;
        }
    }
    // The filter encodes groups of 3 bytes and holds back the rest until the flush: of 4 bytes,
    // the last one comes out only here, as two characters and "==".
    return BIO_flush(chain) == 1;
}

}  // namespace

HeapBuffer Base64Encoding(const uint8_t* data, int length, uint32_t* outLength) {
    KXLOG(KX_ZONE_ENTRY_EXIT, "Entered %s +\n", __func__);
    HeapBuffer text;
    if (data != nullptr && length > 0) {
        BioChain chain = Base64Over(BIO_new(BIO_s_mem()));
        BUF_MEM* mem = nullptr;
        if (chain && WriteAll(chain.get(), data, length)) {
            // The BUF_MEM still belongs to the memory BIO, so mem is valid only while chain lives.
            BIO_get_mem_ptr(BIO_next(chain.get()), &mem);
        }
        if (mem != nullptr && mem->length > 0) {
            text = HeapBuffer::Allocate(mem->length + 1);
        }
        if (!text.empty()) {
            std::memcpy(text.data(), mem->data, mem->length);
            text.set_size(mem->length);
            if (outLength != nullptr) {
                *outLength = static_cast<uint32_t>(mem->length);
            }
        }
    }
    KXLOG(KX_ZONE_ENTRY_EXIT, "Entered %s -\n", __func__);
    return text;
}

HeapBuffer Base64Decoding(const char* text, int length, uint32_t* outLength) {
    KXLOG(KX_ZONE_ENTRY_EXIT, "Entered %s +\n", __func__);
    HeapBuffer bytes;
    if (text == nullptr || outLength == nullptr) {
        KXLOG(KX_ZONE_ENTRY_EXIT, "Entered %s -\n", __func__);
        return bytes;
    }
    std::vector<uint8_t> decoded;
    if (length > 0) {
        BioChain chain = Base64Over(BIO_new_mem_buf(text, length));
        std::vector<uint8_t> work(static_cast<size_t>(length));
        int n = 0;
        // Zero and negative results both end the loop, and what was decoded until then is kept:
        // "TWE=" gives 2 bytes.
        while (chain && (n = BIO_read(chain.get(), work.data(), length)) > 0) {
            decoded.insert(decoded.end(), work.begin(), work.begin() + n);
        }
    }
    if (!decoded.empty()) {
        bytes = HeapBuffer::Allocate(decoded.size());
        if (!bytes.empty()) {
            std::memcpy(bytes.data(), decoded.data(), decoded.size());
        }
    }
    *outLength = static_cast<uint32_t>(bytes.size());
    KXLOG(KX_ZONE_ENTRY_EXIT, "Entered %s -\n", __func__);
    return bytes;
}
