// Extraction of a gzip-compressed tar archive in one pass inside this process:
// the package file is inflated block by block, the tar gate checks each header of
// the stream, and only members that passed are written, relative to the
// extraction directory. On any failure, what this extraction wrote is removed again;
// on success, the SHA-256 of every file it wrote is kept for the hash check.
#pragma once

#include <cstdint>
#include <string>

#include "install/archive/member_writer.h"

// Extracts `archive` into the existing directory `dir`: every member when `member`
// is empty, otherwise only the first occurrence of the regular file `member`.
// True when every member passed the gate and was written, the archive was read to
// its end (or to the end of the one member) and its compressed stream is sound.
// The members' data may come to at most `maxBytes` in all; an archive that holds
// more is refused when the member that goes beyond it comes.
bool OVRA_CheckedUntar(const std::string& archive, const std::string& dir,
                       const std::string& member, uint64_t maxBytes = MemberWriter::kNoLimit);
