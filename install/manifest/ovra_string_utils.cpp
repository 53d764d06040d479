/*
 * Swaps characters one for one in the caller's own string, so its length stays the same; an empty
 * set changes nothing.
 */
#include "install/manifest/ovra_string_utils.h"

std::string OVRA_ReplaceStrChar(std::string& text, const std::string& set, char replacement) {
    if (!set.empty()) {
        for (char& c : text) {
            if (set.find(c) != std::string::npos) {
                c = replacement;
            }
        }
    }
    return text;
}
