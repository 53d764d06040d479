// Records of a pax extended header ("<length> <key>=<value>\n", the length in
// decimal counting the whole record), read strictly.
#pragma once

#include <cstdint>
#include <string>

struct PaxOverrides {
    bool havePath = false;
    std::string path;
    bool haveSize = false;
    uint64_t size = 0;
};

// True when `data` is a whole number of well-formed records whose keys are known
// to change neither where a tar reader writes a member nor what it reads as its data (path
// and size are honoured); false otherwise, with the reason in *why. A key given
// twice, a link target and any other key are refused.
bool Pax_ParseRecords(const std::string& data, PaxOverrides* out, std::string* why);
