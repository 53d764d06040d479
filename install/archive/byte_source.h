// The decompressed bytes of a package archive as the extraction reads them, in
// pieces into the caller's buffer: from the package file (gzip_source.h) or, for
// the fuzz target, from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ByteSource {
  public:
    virtual ~ByteSource() = default;

    // Up to `cap` bytes into `out`. 0 at the end of the stream, or when it cannot
    // be read on (Error() says why).
    virtual size_t Read(uint8_t* out, size_t cap) = 0;
    // Reads what is left and checks the stream's own framing to its end: true when
    // the whole stream is sound. Called once the archive's end was seen.
    virtual bool Finish() = 0;
    // Why the stream could not be read, or was found unsound; empty otherwise.
    virtual const std::string& Error() const = 0;
};
