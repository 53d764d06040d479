#include "platform/kx_config_reader.h"
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/kxlog.h"
#include "platform/read_file.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& s, size_t begin, size_t end) {
    while (begin < end && IsBlank(s[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(s[end - 1])) {
        --end;
    }
    return s.substr(begin, end - begin);
}

// Only plain decimal text counts as a number: no hexadecimal, no "inf" or "nan".
bool IsDecimalText(const std::string& v, bool allowFraction) {
    if (v.empty()) {
        return false;
    }
    for (char c : v) {
        bool digit = c >= '0' && c <= '9';
        bool sign = c == '+' || c == '-';
        bool fraction = c == '.' || c == 'e' || c == 'E';
        if (!digit && !sign && !(allowFraction && fraction)) {
            return false;
        }
    }
    return true;
}

}  // namespace

CKXConfigReader::CKXConfigReader(const char* path) {
    std::string text;
    if (path == nullptr || !qel::ReadRegularFile(path, CKXConfigReader::kMaxFileBytes, text)) {
        KXLOG_WARN("cannot read key/value file %s", path != nullptr ? path : "(null)");
        return;
    }
    Parse(text);
    open_ = true;
}

CKXConfigReader CKXConfigReader::FromText(const std::string& text) {
    CKXConfigReader reader;
    reader.Parse(text);
    reader.open_ = true;
    return reader;
}

void CKXConfigReader::Parse(const std::string& text) {
    size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        pos = 3;
    }
    std::string section;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) {
            eol = text.size();
        }
        std::string line = Trim(text, pos, eol);
        pos = eol + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line, 1, line.size() - 1);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string key = Trim(line, 0, eq);
        if (key.empty()) {
            continue;
        }
        std::string name = section.empty() ? key : section + "." + key;
        entries_.emplace(std::move(name), Trim(line, eq + 1, line.size()));
    }
}

bool CKXConfigReader::HasKey(const std::string& name) const {
    return entries_.count(name) != 0;
}

std::string CKXConfigReader::GetString(const std::string& name) const {
    auto it = entries_.find(name);
    return it != entries_.end() ? it->second : std::string();
}

int32_t CKXConfigReader::GetInt(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end() || !IsDecimalText(it->second, false)) {
        return 0;
    }
    const char* begin = it->second.c_str();
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(begin, &end, 10);
    if (errno != 0 || end == begin || *end != '\0' || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max()) {
        return 0;
    }
    return static_cast<int32_t>(v);
}

double CKXConfigReader::GetDouble(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end() || !IsDecimalText(it->second, true)) {
        return 0.0;
    }
    const char* begin = it->second.c_str();
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(begin, &end);
    if (errno != 0 || end == begin || *end != '\0' || !std::isfinite(v)) {
        return 0.0;
    }
    return v;
}
