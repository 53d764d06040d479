#include "install/manifest/lst_open_check.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "consumer_update/cloud/cloud_url.h"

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
    return kAllowed.allowed[static_cast<unsigned char>(c)];
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Index of the first slash or backslash at or after `from`, `size` when there is none.
// Eight characters are tested per step: a byte of the word XOR the separator is zero
// exactly where the separator is, and the lowest flagged byte is always a true one.
size_t NextSeparator(const char* text, size_t from, size_t size) {
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        constexpr uint64_t kOnes = 0x0101010101010101ULL;
        constexpr uint64_t kHighs = 0x8080808080808080ULL;
        const auto zero_bytes = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
        while (size - from >= sizeof(uint64_t)) {
            uint64_t word;
            std::memcpy(&word, text + from, sizeof(word));
            const uint64_t hits =
                zero_bytes(word ^ (kOnes * '/')) | zero_bytes(word ^ (kOnes * '\\'));
            if (hits != 0) {
                return from + static_cast<size_t>(__builtin_ctzll(hits)) / 8;
            }
            from += sizeof(uint64_t);
        }
    }
    while (from < size && !IsSeparator(text[from])) {
        ++from;
    }
    return from;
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
    // Almost every value is clean: a pass that looks up four characters per step without a
    // branch tells, and only a value with an illegal character is searched for the last one.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(value.data());
    const bool* allowed = kAllowed.allowed;
    bool clean = true;
    size_t i = 0;
    for (; i + 4 <= value.size(); i += 4) {
        clean &= allowed[bytes[i]] & allowed[bytes[i + 1]] & allowed[bytes[i + 2]] &
                 allowed[bytes[i + 3]];
    }
    for (; i < value.size(); ++i) {
        clean &= allowed[bytes[i]];
    }
    if (clean) {
        return false;
    }
    for (size_t at = value.size(); at > 0; --at) {
        if (!IsAllowed(value[at - 1])) {
            if (found != nullptr) {
                *found = value[at - 1];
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
    const char* text = value.data();
    size_t start = begin;
    for (;;) {
        const size_t end = NextSeparator(text, start, size);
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

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHex(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A character of a URL's path or query, "%" apart.
bool IsUrlChar(char c, bool query) {
    if (IsLetter(c) || IsDigit(c)) {
        return true;
    }
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '$':
        case '&':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '@':
        case '/':
            return true;
        case '?':
            return query;
        default:
            return false;
    }
}

bool IsUrlText(std::string_view text, bool query) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!IsUrlChar(text[i], query)) {
            return false;
        }
    }
    return true;
}

// "." or "..", also written with escapes, or a component that hides a separator
// in an escape: a server might take either as a step out of its folder.
bool IsDotsOrSlash(std::string_view part) {
    std::string decoded;
    for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '%' && i + 2 < part.size()) {
            const std::string_view escape = part.substr(i + 1, 2);
            if (escape == "2e" || escape == "2E") {
                decoded += '.';
            } else if (escape == "2f" || escape == "2F" || escape == "5c" || escape == "5C") {
                return true;
            } else {
                decoded += 'x';
            }
            i += 2;
        } else {
            decoded += part[i];
        }
    }
    return decoded == "." || decoded == "..";
}

}  // namespace

bool OVRA_LstIsDownloadUrl(std::string_view value) {
    size_t at = 0;
    if (value.substr(0, 7) == "http://") {
        at = 7;
    } else if (value.substr(0, 8) == "https://") {
        at = 8;
    } else {
        return false;
    }
    const size_t pathStart = value.find('/', at);
    if (pathStart == std::string_view::npos) {
        return false;  // no path, no package
    }
    if (!OVRA_IsValidHostPort(value.substr(at, pathStart - at))) {
        return false;
    }
    const size_t queryStart = value.find('?', pathStart);
    const std::string_view path = value.substr(pathStart, queryStart - pathStart);
    if (!IsUrlText(path, false)) {
        return false;
    }
    // Every component of the path names something: none empty, "." or "..".
    size_t start = 1;
    for (;;) {
        const size_t end = path.find('/', start);
        const std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || IsDotsOrSlash(part)) {
            return false;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    if (queryStart != std::string_view::npos && !IsUrlText(value.substr(queryStart + 1), true)) {
        return false;
    }
    return true;
}

std::string_view OVRA_LstUrlFileName(std::string_view url) {
    const std::string_view path = url.substr(0, url.find('?'));
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
