#include "install/lst_text.h"

#include <cstring>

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
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
        return OVRA_IsWhiteSpace(line);
    }
    size_t start = eq + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t' ||
                                   line[start] == '\r' || line[start] == '\n')) {
        ++start;
    }
    return OVRA_IsWhiteSpace(line.substr(start));
}

bool OVRA_LstHasKeyword(const std::string& line, const char* keyword) {
    const size_t n = std::strlen(keyword);
    if (line.compare(0, n, keyword) != 0) {
        return false;
    }
    return line.size() == n || !IsLetter(line[n]);
}

bool OVRA_LstHasEntryKey(const std::string& line, const char* keyword, int number) {
    const std::string key = keyword + std::to_string(number);
    if (line.compare(0, key.size(), key) != 0) {
        return false;
    }
    return line.size() == key.size() || !IsDigit(line[key.size()]);
}
