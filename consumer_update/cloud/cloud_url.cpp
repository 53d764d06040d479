/*
 * Pieces of a cloud address are trimmed, checked and joined into a request URL here. The checks
 * and the builder are independent: OVRA_BuildCloudUrl encodes the query but appends the address as
 * it is, so callers validate that beforehand. The finished URL can be shared between threads
 * through a setter and a getter that use one mutex.
 */
#include "consumer_update/cloud/cloud_url.h"

#include <mutex>

#include "frame/ovra_globals.h"

namespace {

std::mutex g_urlMutex;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string OVRA_TrimConfigLine(std::string_view line) {
    // Everything from the first CR or LF on is dropped, further lines included: "  host/path
    // \r\nnext" becomes "host/path". A line of blanks only gives an empty string.
    size_t end = line.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        end = line.size();
    }
    size_t begin = 0;
    while (begin < end && IsBlank(line[begin])) {
        ++begin;
    }
    while (end > begin && (IsBlank(line[end - 1]) || IsLineEnd(line[end - 1]))) {
        --end;
    }
    return std::string(line.substr(begin, end - begin));
}

// Looks at the characters only, not at the shape of host, port or path; OVRA_IsValidHostPort is
// the stricter check and accepts no path.
bool OVRA_IsValidCloudAddress(std::string_view address) {
    if (address.empty()) {
        return false;
    }
    for (const char ch : address) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) {
            return false;
        }
    }
    return true;
}

bool OVRA_IsValidHostPort(std::string_view server) {
    std::string_view host = server;
    // The split is at the first colon, so any later one lands in the port text and fails the digit
    // test: "a:1:2" is refused, and so is an IPv6 literal.
    const size_t colon = server.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = server.substr(colon + 1);
        // Five digits keep value at 99999 or less, so it can't overflow before the range check.
        // Leading zeros pass: "00080" counts as 80.
        if (port.empty() || port.size() > 5) {
            return false;
        }
        unsigned value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value < 1 || value > 65535) {
            return false;
        }
        host = server.substr(0, colon);
    }
    // 253 characters for the name and 63 for a label are the DNS limits.
    if (host.empty() || host.size() > 253) {
        return false;
    }
    size_t start = 0;
    for (;;) {
        // Takes one label per round, the last one having no dot after it. "a..b" and a trailing
        // dot both produce an empty label and are refused.
        const size_t end = host.find('.', start);
        const std::string_view label = host.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-')) {
                return false;
            }
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

bool OVRA_IsValidEsn(std::string_view esn) {
    if (esn.size() != 8) {
        return false;
    }
    for (const char ch : esn) {
        const auto c = static_cast<unsigned char>(ch);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

std::string OVRA_PercentEncode(std::string_view value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        // Without the cast, a byte from 0x80 up could be negative and index outside kHex. 0xE9
        // splits into 14 and 9 and gives "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string OVRA_BuildCloudUrl(std::string_view address,
                               const std::vector<std::pair<std::string, std::string>>& query) {
    std::string url = "http://";
    url += address;
    // The first parameter follows "?", later ones "&": a = "1 2" and b = "3" give "?a=1%202&b=3".
    // Keys are encoded like values.
    char separator = '?';
    for (const auto& [key, value] : query) {
        url += separator;
        url += OVRA_PercentEncode(key);
        url += '=';
        url += OVRA_PercentEncode(value);
        separator = '&';
    }
    return url;
}

void OVRA_SetConsumerUpdateUrl(const std::string& url) {
    std::lock_guard<std::mutex> lock(g_urlMutex);
    consumer_update_url = url;
}

std::string OVRA_GetConsumerUpdateUrl() {
    std::lock_guard<std::mutex> lock(g_urlMutex);
    // The copy for the caller is made before the lock is released, so a concurrent setter can't
    // change it midway.
    return consumer_update_url;
}
