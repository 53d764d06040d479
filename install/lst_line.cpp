#include "install/lst_line.h"

#include <cstring>

bool OVRA_ReadLstLine(std::FILE* file, OVRA_LstLine& line) {
    std::memset(line.text, 0, sizeof(line.text));
    line.bytes = 0;
    line.at_eof = false;
    line.too_long = false;
    const long capacity = static_cast<long>(sizeof(line.text)) - 1;
    while (line.bytes < capacity) {
        const int c = std::getc(file);
        if (c == EOF) {
            line.at_eof = true;
            return line.bytes > 0;
        }
        line.text[line.bytes++] = static_cast<char>(c);
        if (c == '\n') {
            return true;
        }
    }
    // Buffer full: the line fits only when its LF (or the end of the file) comes next.
    const int next = std::getc(file);
    if (next == EOF) {
        line.at_eof = true;
        return true;
    }
    if (next == '\n') {
        if (std::ungetc(next, file) == EOF) {
            line.too_long = true;
        }
        return true;
    }
    line.too_long = true;
    ++line.bytes;
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        ++line.bytes;
        if (c == '\n') {
            return true;
        }
    }
    line.at_eof = true;
    return true;
}

bool OVRA_GiveBackLstLine(std::FILE* file, const OVRA_LstLine& line) {
    return std::fseek(file, -line.bytes, SEEK_CUR) == 0;
}
