// A server's header block of any kind, fed line by line as libcurl hands it over:
// no harm, and a body is let into a package file only on a reply that agrees
// with the range asked for.
#include <cstdint>
#include <cstring>

#include "consumer_update/http/reply_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) {
        return 0;
    }
    int64_t offset = 0;
    std::memcpy(&offset, data, sizeof(offset));
    offset = offset < 0 ? -1 : offset;
    const char* text = reinterpret_cast<const char*>(data + 8);
    const size_t n = size - 8;
    lumo3::ReplyHead head;
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '\n') {
            head.OnLine(text + start, i + 1 - start);
            start = i + 1;
        }
    }
    head.OnLine(text + start, n - start);
    if (lumo3::BodyMayBeStored(head, offset) && offset > 0) {
        const bool agrees =
            head.status == 206 && head.hasRange && head.rangeFirst == offset &&
            (head.contentLength < 0 || head.contentLength == head.rangeLast - head.rangeFirst + 1);
        if (!agrees) {
            __builtin_trap();
        }
    }
    const int64_t expected = lumo3::ExpectedBodyBytes(head, head.contentLength);
    if (expected < -1 || (head.hasRange && head.rangeLast < head.rangeFirst)) {
        __builtin_trap();
    }
    return 0;
}
