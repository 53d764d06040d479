#include "install/archive/archive_members.h"

#include <cstddef>

bool OVRA_IsSafeMemberName(const std::string& name) {
    if (name.empty() || name[0] == '/') {
        return false;
    }
    // A backslash is refused as well: a tar reader may take one in a member name
    // as the start of an escape, and the name would stand for another member.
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

std::vector<std::string> OVRA_MemberComponents(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (end > start && name.compare(start, end - start, ".") != 0) {
            parts.push_back(name.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}
