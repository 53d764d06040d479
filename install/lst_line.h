// Line reading of the LST reader: one line into a fixed buffer.
#pragma once

#include <cstdio>

#include "install/lst_model.h"

struct OVRA_LstLine {
    char text[kLstLineBufferSize];  // the line, LF included, NUL-terminated
    bool at_eof;                    // the line ended at the end of the file, not with LF
    bool too_long;                  // the line did not fit; the rest of it was skipped
};

// Reads one line of at most kLstLineBufferSize - 1 characters. A longer line is consumed
// whole and marked too_long. False when nothing could be read.
bool OVRA_ReadLstLine(std::FILE* file, OVRA_LstLine& line);
