/*
 * Cuts values out of manifest lines and recognises the keywords they start with. Matching is
 * case-sensitive and begins at the first character, so an indented line does not match.
 */
#include "install/lst_text.h"

#include "install/lst_log.h"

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

}  // namespace

// Returns the text without its trailing white space; despite the name it is not a test.
std::string OVRA_IsWhiteSpace(const std::string& text) {
    std::string result = text;
    while (!result.empty() && IsTrailingWhiteSpace(result.back())) {
        result.pop_back();
        LST_INFO("Str data %s", result.c_str());
    }
    if (result.empty()) {
        LST_INFO("Str data %s empty", result.c_str());
    }
    return result;
}

std::string OVRA_LstEntryValue(const std::string& line) {
    std::string_view value(line);
    const size_t eq = value.find('=');
    // Only the first '=' separates, so "Open1 = a=b" gives "a=b". Without one the whole line is
    // the value and keeps its leading blanks.
    if (eq != std::string_view::npos) {
        value.remove_prefix(eq + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                                  value.front() == '\r' || value.front() == '\n')) {
            value.remove_prefix(1);
        }
    }
    while (!value.empty() && IsTrailingWhiteSpace(value.back())) {
        value.remove_suffix(1);
    }
    return std::string(value);
}

bool OVRA_LstHasKeyword(std::string_view line, std::string_view keyword) {
    if (line.substr(0, keyword.size()) != keyword) {
        return false;
    }
    // A letter may not follow, but a digit may: "Open" matches "Open1" and not "Opener".
    return line.size() == keyword.size() || !IsLetter(line[keyword.size()]);
}

bool OVRA_LstHasEntryKey(std::string_view line, std::string_view keyword, int number) {
    if (number < 0 || line.substr(0, keyword.size()) != keyword) {
        return false;
    }
    const std::string digits = std::to_string(number);
    const std::string_view rest = line.substr(keyword.size());
    if (rest.substr(0, digits.size()) != digits) {
        return false;
    }
    // Another digit would mean a different entry: number 1 must not match "Open12".
    return rest.size() == digits.size() || !IsDigit(rest[digits.size()]);
}
