/*
 * Checks the Open values of a manifest in two independent ways: by the characters they use, and by
 * whether their path stays below its starting point. Neither check implies the other, since ".."
 * consists of allowed characters.
 */
#include "install/lst_open_check.h"

#include <string_view>

namespace {

// Characters allowed in an Open value, looked up rather than tested range by range.
struct AllowedTable {
    bool allowed[256];
    constexpr AllowedTable() : allowed() {
        for (int c = 0; c < 256; ++c) {
            allowed[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == ':' ||
                         c == '\\' || c == '_';
        }
    }
};
constexpr AllowedTable kAllowed;

bool IsAllowed(char c) {
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    return kAllowed.allowed[static_cast<unsigned char>(c)];
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of a leading "scheme://", 0 when the value has none.
size_t SchemeLength(std::string_view value) {
    size_t i = 0;
    while (i < value.size() && IsLetter(value[i])) {
        ++i;
    }
    if (i == 0 || value.size() - i < 3 || value[i] != ':' || value[i + 1] != '/' ||
        value[i + 2] != '/') {
        return 0;
    }
    return i + 3;
}

}  // namespace

bool OVRA_LstFindIllegalOpenChar(std::string_view value, char* found) {
    // Scans from the end, so the last illegal character is the one reported; `found` stays
    // untouched when there is none.
    for (size_t i = value.size(); i > 0; --i) {
        if (!IsAllowed(value[i - 1])) {
            if (found != nullptr) {
                *found = value[i - 1];
            }
            return true;
        }
    }
    return false;
}

bool OVRA_LstIsContainedPath(std::string_view value) {
    const size_t begin = SchemeLength(value);
    const size_t size = value.size();
    if (begin >= size) {
        return false;
    }
    // One pass: each component is scanned to its separator, then judged once.
    const char* text = value.data();
    size_t start = begin;
    for (;;) {
        size_t end = start;
        while (end < size && !IsSeparator(text[end])) {
            ++end;
        }
        const size_t length = end - start;
        const bool dots = (length == 1 || length == 2) && text[start] == '.' &&
                          (length == 1 || text[start + 1] == '.');
        if (length == 0 || dots) {
            return false;
        }
        if (end == size) {
            return true;
        }
        start = end + 1;
    }
}
