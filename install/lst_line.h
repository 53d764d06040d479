// Line reading of the LST reader: one line into a fixed buffer, and giving it back.
#pragma once

#include <cstdio>

#include "install/lst_model.h"

struct OVRA_LstLine {
    char text[kLstLineBufferSize];  // the line, LF included, NUL-terminated and zero-padded
    long bytes;                     // bytes taken from the file for this line
    bool at_eof;                    // the line ended at the end of the file, not with LF
    bool too_long;                  // the line did not fit; the rest of it was skipped
};

// Clears the buffer and reads one line of at most kLstLineBufferSize - 1 characters.
// A longer line is consumed whole and marked too_long. False when nothing could be read.
bool OVRA_ReadLstLine(std::FILE* file, OVRA_LstLine& line);

// Steps the file back over the bytes of `line`, so that the next read returns it again.
bool OVRA_GiveBackLstLine(std::FILE* file, const OVRA_LstLine& line);
