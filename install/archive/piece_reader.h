// Hands the decompressed stream of an archive to the extraction in pieces that
// it checks and writes where they lie: one buffer of fixed size, refilled from
// the source for each piece, so memory stays flat whatever the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "install/archive/byte_source.h"
#include "install/archive/mapped_buffer.h"

class PieceReader {
  public:
    static constexpr size_t kPiece = 64 * 1024;

    explicit PieceReader(ByteSource& source);
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // The next piece of the stream (*len bytes, valid until the next call), or
    // null at its end or when it cannot be read on (Error() says why).
    const uint8_t* Next(size_t* len);
    // Reads what is left of the stream and checks it to its end (the source's Finish).
    bool Finish();
    const std::string& Error() const;

  private:
    ByteSource& source_;
    MappedBuffer memory_;
    std::string noMemory_;
};
