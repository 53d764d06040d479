// Hands the decompressed stream of an archive to the extraction in pieces that
// it checks and writes where they lie: one buffer of fixed size, refilled from
// the source for each piece, so memory stays flat whatever the archive. With
// read-ahead, the next piece is inflated on a second thread meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "install/archive/byte_source.h"
#include "install/archive/mapped_buffer.h"
#include "install/archive/read_ahead.h"

class PieceReader {
  public:
    static constexpr size_t kPiece = 128 * 1024;

    explicit PieceReader(ByteSource& source, bool readAhead = false);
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
    std::unique_ptr<ReadAhead> ahead_;
    // Without read-ahead, or when it could not start.
    MappedBuffer memory_;
    std::string noMemory_;
};
