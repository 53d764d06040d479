// One pass over the decompressed stream of a package archive: each 512-byte
// block goes through the tar header gate, and each member the gate admits is
// written by the member writer as its data comes, so nothing of a member that
// the gate refuses is ever written and no member is held in memory.
#pragma once

#include <string>

#include "install/archive/member_writer.h"
#include "install/archive/piece_reader.h"

enum class PassEnd {
    kArchiveEnd,  // the closing zero blocks were read
    kMemberEnd,   // the wanted member was written
    kRefused,     // the gate or the writer's limit refused the archive
    kTruncated,   // the stream ended before the archive's end
    kReadError,   // the stream could not be read on
    kWriteError,  // a member could not be written
    kNoMember,    // the archive ended without the wanted member
};

struct PassResult {
    PassEnd end = PassEnd::kTruncated;
    std::string why;
};

// Reads `pieces` to the archive's end and writes every member with `writer`;
// with `member`, writes only the first occurrence of that regular file and
// stops after its data (what follows it is never read).
PassResult OVRA_CheckedPass(PieceReader& pieces, MemberWriter& writer, const std::string& member);
