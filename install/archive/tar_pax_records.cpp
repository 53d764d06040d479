/*
 * Splits the data of a pax extended header into its records and keeps the path and size they
 * carry. The length in front of each record, not its line end, decides where the next one starts,
 * so a value may hold line ends or "=" itself. Parsing stops at the first record refused, and *out
 * may then be partly filled.
 */
#include "install/archive/tar_pax_records.h"

#include <set>

namespace {

// Keys a tar reader only takes times, owners or a comment from; the extraction
// restores no owner and no time, and none of them moves a member or its data.
const std::set<std::string> kHarmlessKeys = {"mtime", "atime", "ctime", "uid",
                                             "gid",   "uname", "gname", "comment"};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal digits only, no sign or blank, at most `max`.
bool ParseDecimal(const std::string& text, uint64_t max, uint64_t* value) {
    // Nineteen digits stay below 2^64, so the sum cannot overflow before it is compared with max.
    if (text.empty() || text.size() > 19) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        if (!IsDigit(c)) {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max) {
        return false;
    }
    *value = v;
    return true;
}

}  // namespace

bool Pax_ParseRecords(const std::string& data, PaxOverrides* out, std::string* why) {
    *out = PaxOverrides();
    std::set<std::string> seen;
    size_t pos = 0;
    while (pos < data.size()) {
        const size_t blank = data.find(' ', pos);
        uint64_t length = 0;
        // The length may not reach past the data, which keeps end - 1 a valid index, and must
        // exceed its own digits and the blank, or the record would be empty.
        if (blank == std::string::npos ||
            !ParseDecimal(data.substr(pos, blank - pos), data.size() - pos, &length) ||
            length <= blank - pos + 1) {
            *why = "extended header record without a valid length";
            return false;
        }
        // For "12 path=a/b\n" at pos 0, blank is 2, end is 12 and equals is 7, so the key is the 4
        // bytes from 3 and the value the 3 bytes from 8.
        const size_t end = pos + length;  // one past the record's "\n"
        if (data[end - 1] != '\n') {
            *why = "extended header record without its line end";
            return false;
        }
        const size_t equals = data.find('=', blank + 1);
        // The search for "=" is not bounded by the record, so one found at or after its end
        // belongs to a later record and does not count.
        if (equals == std::string::npos || equals >= end - 1 || equals == blank + 1) {
            *why = "extended header record without a key";
            return false;
        }
        const std::string key = data.substr(blank + 1, equals - blank - 1);
        const std::string value = data.substr(equals + 1, end - 1 - equals - 1);
        pos = end;
        // The length 2 is given because the literal would otherwise end at its NUL.
        if (key.find_first_of(std::string("\n\0", 2)) != std::string::npos ||
            !seen.insert(key).second) {
            *why = "extended header key " + key + " malformed or given twice";
            return false;
        }
        if (key == "path") {
            out->havePath = true;
            out->path = value;
        } else if (key == "size") {
            if (!ParseDecimal(value, UINT64_C(1) << 40, &out->size)) {
                *why = "extended header size " + value + " is no plain number";
                return false;
            }
            out->haveSize = true;
        } else if (kHarmlessKeys.count(key) == 0) {
            *why = "extended header key " + key + " is not accepted";
            return false;
        }
    }
    return true;
}
