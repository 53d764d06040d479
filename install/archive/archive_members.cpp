#include "install/archive/archive_members.h"

#include <cstddef>

namespace {

// Fields of a listing line before the name: type and mode, owner/group, size,
// date, time.
constexpr int kFieldsBeforeName = 5;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The name of a listing line, or false when the line has fewer fields.
bool NameOfLine(const std::string& line, std::string* name) {
    size_t pos = 0;
    for (int field = 0; field < kFieldsBeforeName; ++field) {
        while (pos < line.size() && IsBlank(line[pos])) {
            ++pos;
        }
        if (pos == line.size()) {
            return false;
        }
        while (pos < line.size() && !IsBlank(line[pos])) {
            ++pos;
        }
    }
    // Exactly one blank separates the time from the name; a name may begin with one.
    if (pos >= line.size() || line[pos] != ' ') {
        return false;
    }
    *name = line.substr(pos + 1);
    return true;
}

bool CheckLine(const std::string& line) {
    // '-' a regular file, 'd' a directory; links, devices, FIFOs and the rest are refused.
    if (line.empty() || (line[0] != '-' && line[0] != 'd')) {
        return false;
    }
    std::string name;
    return NameOfLine(line, &name) && OVRA_IsSafeMemberName(name);
}

}  // namespace

bool OVRA_IsSafeMemberName(const std::string& name) {
    if (name.empty() || name[0] == '/') {
        return false;
    }
    // The listing shows control characters escaped with a backslash; a backslash in
    // a name can't be told from such an escape, so it is refused as well.
    if (name.find_first_of(std::string("\0\n\r\\", 4)) != std::string::npos) {
        return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (name.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool OVRA_CheckArchiveListing(const std::string& listing, std::string* refused) {
    size_t start = 0;
    size_t members = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) {
            end = listing.size();
        }
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        if (!CheckLine(line)) {
            if (refused != nullptr) {
                *refused = line;
            }
            return false;
        }
        ++members;
    }
    if (members == 0 && refused != nullptr) {
        *refused = "(no member)";
    }
    return members > 0;
}
