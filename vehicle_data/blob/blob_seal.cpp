/*
 * Turns the shared data_blob into one encrypted base64 text. The fields are completed and
 * serialised under the blob's lock; the digest, the encryption and the encoding then work on that
 * private text, so the lock is not held during them. The result goes to the caller and to a file.
 */
#include "vehicle_data/blob/blob_seal.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "consumer_update/base64_util.h"
#include "consumer_update/buffer_file.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "vehicle_data/blob/lumo_data.h"
#include "vehicle_data/ovra_dps.h"

namespace {

constexpr const char* kFillerA = "00";
constexpr const char* kFillerB = "0";
constexpr const char* kSpare = "0000000000000000";

struct DerFree {
    void operator()(unsigned char* p) const { delete[] p; }
};

// clear() alone would leave the characters in memory, so they are overwritten first.
void Wipe(std::string& text) {
    if (!text.empty()) {
        OPENSSL_cleanse(&text[0], text.size());
    }
    text.clear();
}

// Completes the blob and returns its text, all under the lock, so that the
// text is one consistent state of the blob.
std::string CompleteAndSerialise() {
    LumoDataLock hold(data_blob);
    qel::CopyBounded(data_blob.fillerA, kFillerA);
    qel::CopyBounded(data_blob.fillerB, kFillerB);
    for (auto& spare : data_blob.spareHex) {
        qel::CopyBounded(spare, kSpare);
    }
    // The item numbers must be consecutive, as the distance from the first one picks the keyHex
    // row. A key that can't be read leaves its row as it was, and the loop goes on.
    for (uint32_t item = DPS_ITEM_DEVICE_KEY_1; item <= DPS_ITEM_DEVICE_KEY_8; ++item) {
        uint8_t key[kDpsDeviceKeyBytes] = {};
        if (ovra_dps_read_item(item, key, sizeof(key)) == 0) {
            KXLOG_INFO("Security Key index used=%d", static_cast<int>(item));
            char* hex = data_blob.keyHex[item - DPS_ITEM_DEVICE_KEY_1];
            // Byte 0 fills characters 0 and 1, byte 1 fills 2 and 3; each NUL is overwritten by
            // the next byte and the last one ends the text.
            for (uint32_t i = 0; i < kDpsDeviceKeyBytes; ++i) {
                std::snprintf(hex + 2 * i, 3, "%02x", key[i]);
            }
        } else {
            KXLOG_ERR("Data Blob: Error in reading Security Key");
        }
        OPENSSL_cleanse(key, sizeof(key));
    }
    data_blob.trailer = 0;
    return OVRA_DataBlobText(data_blob);
}

}  // namespace

bool OVRA_SealDataBlob(std::string& base64, const OVRA_DataBlobPaths& paths) {
    KXLOG_ENTER();
    base64.clear();
    std::string plain = CompleteAndSerialise();
    const std::string digest = OVRA_DataBlob_Digest_Text(plain);
    if (digest.empty()) {
        KXLOG_ERR("Unable to open %s", "data blob digest");
    }
    // The blob text takes at most 596 of its 1024 reserved bytes here, so a digest of up to 428
    // bytes is appended without moving the keys to a new buffer.
    plain += digest;
    unsigned char* raw = nullptr;
    int size = 0;
    const int rc = OVRA_Encrypt_Data_Blob_Text(plain, raw, size, paths);
    // Wiped before the result is looked at, so the failure path leaves no plain text either.
    Wipe(plain);
    std::unique_ptr<unsigned char[], DerFree> der(raw);
    if (rc != 0 || !der || size <= 0) {
        KXLOG_ERR(
            "Data Blob: Error in encryption due to a failure or invalid outputbuffer(%p) or its "
            "size(%d)",
            static_cast<void*>(der.get()), size);
        KXLOG_EXIT();
        return false;
    }
    uint32_t length = 0;
    HeapBuffer text = Base64Encoding(der.get(), size, &length);
    if (text.empty() || length == 0) {
        KXLOG_ERR(" SWHOOK:: Failed writing data to %s", kEncodedDataBlobFile);
        KXLOG_EXIT();
        return false;
    }
    base64.assign(text.c_str(), length);
    // The text is moved away here, so `base64` had to be filled before. A failed write is only
    // logged: the caller still gets the encoded blob.
    if (writeBufferToFile(std::move(text), static_cast<int>(length), kEncodedDataBlobFile) == 0) {
        KXLOG_INFO(" SWHOOK:: Success in in writing data to %s", kEncodedDataBlobFile);
    } else {
        KXLOG_ERR(" SWHOOK:: Failed writing data to %s", kEncodedDataBlobFile);
    }
    KXLOG_EXIT();
    return true;
}
