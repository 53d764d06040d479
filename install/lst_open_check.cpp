#include "install/lst_open_check.h"

namespace {

bool IsAllowed(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '\\' || c == '_';
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of a leading "scheme://", 0 when the value has none.
size_t SchemeLength(const std::string& value) {
    size_t i = 0;
    while (i < value.size() && IsLetter(value[i])) {
        ++i;
    }
    if (i == 0 || value.compare(i, 3, "://") != 0) {
        return 0;
    }
    return i + 3;
}

}  // namespace

bool OVRA_LstFindIllegalOpenChar(const std::string& value, char* found) {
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

bool OVRA_LstIsContainedPath(const std::string& value) {
    const size_t begin = SchemeLength(value);
    if (begin >= value.size()) {
        return false;
    }
    size_t start = begin;
    while (true) {
        size_t end = start;
        while (end < value.size() && !IsSeparator(value[end])) {
            ++end;
        }
        const std::string part = value.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (end == value.size()) {
            return true;
        }
        start = end + 1;
    }
}
