// The data blob of one vehicle log: completed (fillers, device keys, trailer),
// serialised with its digest, encrypted for the module certificate and
// base64-encoded. The plain text, which holds the device keys, exists only in
// memory and is wiped once encrypted.
#pragma once

#include <string>

#include "install/checks/data_blob_crypto.h"

inline constexpr const char* kEncodedDataBlobFile = "/fs/images/ovra_cache/encoded_data_blob.txt";

// True with the base64 text of the encrypted blob (also stored in
// "encoded_data_blob.txt"); false when no encrypted blob came out.
bool OVRA_SealDataBlob(std::string& base64,
                       const OVRA_DataBlobPaths& paths = OVRA_UnitDataBlobPaths());
