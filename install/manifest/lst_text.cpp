#include "install/manifest/lst_text.h"

#include <functional>
#include <limits>

#include "install/manifest/lst_log.h"

namespace {

bool IsTrailingWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr size_t kMaxIntDigits = std::numeric_limits<int>::digits10 + 1;

// Short texts compared in place: a library call per line test costs more than the test.
bool StartsWith(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (text[i] != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string OVRA_IsWhiteSpace(std::string_view text) {
    return std::string(OVRA_LstTrimTrailing(text));
}

std::string_view OVRA_LstTrimTrailing(std::string_view text) {
    while (!text.empty() && IsTrailingWhiteSpace(text.back())) {
        text.remove_suffix(1);
        LST_INFO("Str data %.*s", static_cast<int>(text.size()), text.data());
    }
    if (text.empty()) {
        LST_INFO("Str data %s empty", "");
    }
    return text;
}

std::string OVRA_LstEntryValue(std::string_view line) {
    return std::string(OVRA_LstEntryValueView(line));
}

std::string_view OVRA_LstEntryValueView(std::string_view line) {
    std::string_view value(line);
    // Entry lines are short: a plain scan is cheaper than a library search per line.
    size_t eq = 0;
    while (eq < value.size() && value[eq] != '=') {
        ++eq;
    }
    if (eq < value.size()) {
        value.remove_prefix(eq + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                                  value.front() == '\r' || value.front() == '\n')) {
            value.remove_prefix(1);
        }
    }
    while (!value.empty() && IsTrailingWhiteSpace(value.back())) {
        value.remove_suffix(1);
    }
    return value;
}

bool OVRA_LstHasKeyword(std::string_view line, std::string_view keyword) {
    if (!StartsWith(line, keyword)) {
        return false;
    }
    return line.size() == keyword.size() || !IsLetter(line[keyword.size()]);
}

bool OVRA_LstHasEntryKey(std::string_view line, std::string_view keyword, int number) {
    return StartsWith(line, keyword) && OVRA_LstHasEntryNumber(line.substr(keyword.size()), number);
}

bool OVRA_LstHasEntryNumber(std::string_view text, int number) {
    if (number < 0) {
        return false;
    }
    // The digits must be `number` written plainly: no leading zero, no further digit. Read
    // in place instead of printing the number for each line.
    size_t n = 0;
    while (n < text.size() && IsDigit(text[n])) {
        ++n;
    }
    if (n == 0 || n > kMaxIntDigits || (n > 1 && text[0] == '0')) {
        return false;
    }
    long long value = 0;
    for (size_t i = 0; i < n; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value == number;
}

void OVRA_LstAssign(std::string& to, std::string_view from) {
    // clear() and append() copy straight into the existing buffer; assign() is kept for a
    // source inside `to`, which clear() would overwrite.
    const std::less<const char*> before;
    const bool inside =
        !before(from.data(), to.data()) && before(from.data(), to.data() + to.size());
    if (inside) {
        to.assign(from.data(), from.size());
        return;
    }
    to.clear();
    to.append(from.data(), from.size());
}
