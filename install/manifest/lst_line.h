// Line reading of the LST reader: the stream is read in blocks and cut into lines of a
// fixed buffer here, instead of character by character through stdio.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include "install/manifest/lst_model.h"

struct OVRA_LstLine {
    char text[kLstLineBufferSize];  // the line, LF included, NUL-terminated
    bool at_eof;                    // the line ended at the end of the file, not with LF
    bool too_long;                  // the line did not fit; the rest of it was skipped
};

// One pass of the reader over a stream. End of file and read errors are seen at the
// character where getc would have seen them; on destruction the bytes read ahead are
// handed back, so the stream stands where a character-by-character reader leaves it.
class OVRA_LstStream {
  public:
    explicit OVRA_LstStream(std::FILE* file);
    ~OVRA_LstStream();
    OVRA_LstStream(const OVRA_LstStream&) = delete;
    OVRA_LstStream& operator=(const OVRA_LstStream&) = delete;

    // The next character, or EOF at the end of the file or on a read error.
    int Get() { return pos_ < end_ || Fill() ? static_cast<unsigned char>(buffer_[pos_++]) : EOF; }
    // Gives back the character the last Get returned; it is still in the block.
    void Unget() { --pos_; }
    // Skips the rest of the line, its LF included; false when the file ended first.
    bool SkipLine();
    // Reads one line of at most kLstLineBufferSize - 1 characters. A longer line is
    // consumed whole and marked too_long. False when nothing could be read.
    bool ReadLine(OVRA_LstLine& line);

    bool eof() const { return eof_; }
    bool error() const { return error_; }

  private:
    // Reads the next block; false at the end of the file or on a read error.
    bool Fill();

    std::FILE* file_;
    std::unique_ptr<char[]> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool eof_;
    bool error_;
};
