// SHA-256 digest texts of files and block devices, and the hash checks of a
// package's extracted files against its version record.
#pragma once

#include <cstdint>
#include <string>

#include "install/checks/version_inf.h"

// 64 lowercase hexadecimal digits of the SHA-256 of the whole file or block
// device; the empty text when it cannot be opened, examined or read. A regular
// file that stands exactly as an extraction wrote it is not read again: the
// digest the extraction computed of it is taken (once).
std::string OVRA_Calculate_Hash_Value(const std::string& path);

// The digest text of a digest's bytes: two lowercase hexadecimal digits each.
std::string OVRA_DigestText(const unsigned char* bytes, unsigned int length);

// 0 when the stored hash equals the computed digest text, -2 otherwise. An
// empty text is "no digest" and never matches.
int OVRA_Compare_Hash_Value(const std::string& stored, const std::string& computed);

// 0 when every file listed in the record, found under `directory` (which ends
// in "/"), has its stored hash; SIGN_HASH_VALUE_MISMATCH otherwise.
int Verify_HashValue(const OVRA_InfData* record, const std::string& directory);

// 0 when the file at `path` has the stored hash of file `index` of the record;
// SIGN_HASH_VALUE_MISMATCH otherwise.
int Verify_HashValue_for_Map(const OVRA_InfData* record, const std::string& path, uint32_t index);
