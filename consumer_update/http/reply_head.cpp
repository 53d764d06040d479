/*
 * Builds up the state of one reply from its header lines, then decides from that state whether the
 * body fits the target file and how many bytes it should bring. OnLine must have seen the headers
 * before the two functions at the end are asked. Numbers are parsed strictly, and a value that
 * can't be read is treated as unknown instead of being guessed.
 */
#include "consumer_update/http/reply_head.h"

#include <cctype>
#include <limits>

namespace lumo3 {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // The cast matters because tolower is undefined for negative char values other than EOF.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A whole non-negative decimal number that fits int64_t.
bool ParseCount(std::string_view s, int64_t* out) {
    if (s.empty()) {
        return false;
    }
    int64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        const int d = c - '0';
        // Tests before multiplying, so v never overflows: at v = 922337203685477580 the digit 7
        // still fits and gives the maximum, while 8 is refused.
        if (v > (std::numeric_limits<int64_t>::max() - d) / 10) {
            return false;
        }
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

bool ContainsWord(std::string_view list, std::string_view word) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        // Whole entries are compared: "gzip, chunked" matches at its second entry, "chunked2"
        // doesn't. Without a comma, substr takes all that is left.
        if (SameName(Trim(list.substr(0, comma)), word)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

// The outputs are written only on success: "bytes 100-199/200" gives 100, 199 and 200.
bool ParseContentRange(std::string_view value, int64_t* first, int64_t* last, int64_t* total) {
    value = Trim(value);
    constexpr std::string_view kUnit = "bytes ";
    if (value.size() < kUnit.size() || !SameName(value.substr(0, kUnit.size()), kUnit)) {
        return false;
    }
    value.remove_prefix(kUnit.size());
    const size_t dash = value.find('-');
    const size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return false;
    }
    int64_t f = 0;
    int64_t l = 0;
    int64_t t = -1;
    if (!ParseCount(value.substr(0, dash), &f) ||
        !ParseCount(value.substr(dash + 1, slash - dash - 1), &l) || l < f) {
        return false;
    }
    const std::string_view totalText = value.substr(slash + 1);
    // Positions count from 0 and the last is inclusive, so it must stay below the total: 0-99/100
    // passes, 0-100/100 fails. For "*" t remains -1.
    if (totalText != "*" && (!ParseCount(totalText, &t) || l >= t)) {
        return false;
    }
    *first = f;
    *last = l;
    *total = t;
    return true;
}

void ReplyHead::OnLine(const char* data, size_t size) {
    const std::string_view line =
        (data == nullptr) ? std::string_view() : std::string_view(data, size);
    const std::string_view body = Trim(line);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        *this = ReplyHead();
        const size_t sp = line.find(' ');
        int64_t code = 0;
        // In "HTTP/1.1 206 Partial Content" the three characters after the first space give 206.
        // If they aren't digits, status stays 0, which BodyMayBeStored refuses.
        if (sp != std::string_view::npos && line.size() >= sp + 4 &&
            ParseCount(line.substr(sp + 1, 3), &code)) {
            status = static_cast<int>(code);
        }
        return;
    }
    if (body.empty()) {
        ended = true;
        return;
    }
    const size_t colon = body.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string_view name = Trim(body.substr(0, colon));
    const std::string_view value = Trim(body.substr(colon + 1));
    if (SameName(name, "Content-Length")) {
        int64_t n = 0;
        // Chunked coding overrides a length whichever header comes first: this line ignores a
        // later length, and the branch below clears an earlier one.
        contentLength = (!chunked && ParseCount(value, &n)) ? n : -1;
    } else if (SameName(name, "Transfer-Encoding") && ContainsWord(value, "chunked")) {
        chunked = true;
        contentLength = -1;
    } else if (SameName(name, "Content-Range")) {
        // A failed parse leaves the range fields as they were, so they count only while hasRange
        // is true.
        hasRange = ParseContentRange(value, &rangeFirst, &rangeLast, &rangeTotal);
    }
}

bool BodyMayBeStored(const ReplyHead& head, int64_t offset) {
    if (offset < 0) {
        return head.status >= 200 && head.status <= 299;
    }
    if (head.status == 200) {
        // A 200 brings the file from its first byte; appended at a later offset it would corrupt
        // the partial file.
        return offset == 0;
    }
    if (head.status != 206 || !head.hasRange || head.rangeFirst != offset) {
        return false;
    }
    // Both ends are inclusive, hence the + 1: 100-199 spans 100 bytes, and an announced length of
    // 99 is refused.
    const int64_t span = head.rangeLast - head.rangeFirst + 1;
    return head.contentLength < 0 || head.contentLength == span;
}

int64_t ExpectedBodyBytes(const ReplyHead& head, int64_t contentLength) {
    if (head.status == 206) {
        // A range that stops early, such as 100-149/200, gives -1 because 150 isn't 200. With an
        // unknown total the end can't be checked, and the span is returned.
        if (!head.hasRange || (head.rangeTotal >= 0 && head.rangeLast + 1 != head.rangeTotal)) {
            return -1;
        }
        return head.rangeLast - head.rangeFirst + 1;
    }
    return contentLength;
}

}  // namespace lumo3
