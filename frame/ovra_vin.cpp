/*
 * Accepts a VIN only when it has 17 characters, each a digit or a capital letter other than I, O
 * and Q.
 */
#include "frame/ovra_globals.h"
#include "frame/ovra_main_handlers.h"

namespace {

bool IsVinCharacter(char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    return c >= 'A' && c <= 'Z' && c != 'I' && c != 'O' && c != 'Q';
}

}  // namespace

bool OVRA_IsValidVin(const char* text, uint32_t length) {
    // The length may include padding: 20 passes if the byte after the 17th character is zero,
    // while 16 fails here.
    if (text == nullptr || length < static_cast<uint32_t>(kOvraVinLen)) {
        return false;
    }
    for (int i = 0; i < kOvraVinLen; ++i) {
        if (!IsVinCharacter(text[i])) {
            return false;
        }
    }
    // Exactly 17 characters: anything after them must be the terminator.
    return length == static_cast<uint32_t>(kOvraVinLen) || text[kOvraVinLen] == '\0';
}
