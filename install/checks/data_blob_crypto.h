// The vehicle data blob file's SHA-1 digest text and its encryption for the
// module-encryption certificate (PKCS#7 enveloped data, AES-256-CBC, DER).
#pragma once

#include <string>

// The blob file and the recipient certificates, tried in order (production
// first); the first present certificate is used.
struct OVRA_DataBlobPaths {
    std::string blob;
    std::string production_cert;
    std::string development_cert;
};

// The unit's paths: "/fs/images/ovra_cache/data_blob.txt" and the certificates
// under "/fs/mp/usr/share/".
const OVRA_DataBlobPaths& OVRA_UnitDataBlobPaths();

// Appends to the file at `path` the 40 lowercase hexadecimal digits of the
// SHA-1 of its current content (an unreadable file counts as empty).
void OVRA_DataBlob_Hash_Value(const std::string& path);

// The 40 lowercase hexadecimal digits of the SHA-1 of `text`; empty on failure.
std::string OVRA_DataBlob_Digest_Text(const std::string& text);

// Encrypts the blob file: 0 with `out_buffer` (array new; the caller deletes it
// with delete[]) holding the DER bytes and one extra 0 byte, `out_size` their
// length; -2 otherwise.
int OVRA_Encrypt_Data_Blob(unsigned char*& out_buffer, int& out_size,
                           const OVRA_DataBlobPaths& paths = OVRA_UnitDataBlobPaths());

// The same for a blob held in memory (never written to a file).
int OVRA_Encrypt_Data_Blob_Text(const std::string& text, unsigned char*& out_buffer, int& out_size,
                                const OVRA_DataBlobPaths& paths = OVRA_UnitDataBlobPaths());
