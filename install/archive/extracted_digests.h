// The SHA-256 digests that successful extractions computed of the files they
// wrote, kept in this process for the hash check that follows: a digest stands
// only for the file in the very state it was extracted in (its whole identity),
// and is handed out once. The newest 256 are kept.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "install/archive/file_identity.h"

struct ExtractedDigest {
    FileIdentity identity;
    std::string digest;  // as OVRA_Calculate_Hash_Value gives it
};

inline constexpr size_t kOvraExtractedDigestsMax = 256;

// Keeps the digests of one extraction; an entry of the same file (device and
// inode) that was kept before is replaced, the oldest go beyond the bound.
void OVRA_CommitExtractedDigests(const std::vector<ExtractedDigest>& digests);

// The digest of the file in exactly the state `identity` describes, taken out of
// the registry; false when there is none. What is kept of the file in an
// earlier state goes too.
bool OVRA_TakeExtractedDigest(const FileIdentity& identity, std::string* digest);

// How many digests are kept.
size_t OVRA_ExtractedDigestCount();

// Drops what is kept of the file (device and inode of `identity`).
void OVRA_ForgetExtractedDigest(const FileIdentity& identity);
