#include "install/lst_line.h"

#include <stdio.h>

namespace {

// Skips the rest of a line that did not fit, its LF included.
void SkipRestOfLine(std::FILE* file, OVRA_LstLine& line) {
    for (int c = getc_unlocked(file); c != EOF; c = getc_unlocked(file)) {
        if (c == '\n') {
            return;
        }
    }
    line.at_eof = true;
}

}  // namespace

bool OVRA_ReadLstLine(std::FILE* file, OVRA_LstLine& line) {
    line.at_eof = false;
    line.too_long = false;
    const int capacity = static_cast<int>(sizeof(line.text)) - 1;
    int n = 0;
    while (n < capacity) {
        const int c = getc_unlocked(file);
        if (c == EOF) {
            line.at_eof = true;
            line.text[n] = '\0';
            return n > 0;
        }
        line.text[n++] = static_cast<char>(c);
        if (c == '\n') {
            line.text[n] = '\0';
            return true;
        }
    }
    line.text[capacity] = '\0';
    // Buffer full: the line fits only when its LF (or the end of the file) comes next.
    const int next = getc_unlocked(file);
    if (next == EOF) {
        line.at_eof = true;
    } else if (next != '\n') {
        line.too_long = true;
        SkipRestOfLine(file, line);
    }
    return true;
}
