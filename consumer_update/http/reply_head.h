// What the header block of one HTTP reply says, read line by line as libcurl
// hands the lines over, and whether its body may go into the target file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumo3 {

struct ReplyHead {
    int status = 0;              // of the last status line; 0 before one
    int64_t contentLength = -1;  // -1 unknown (absent, unreadable, or chunked)
    bool chunked = false;
    bool hasRange = false;  // a readable "Content-Range: bytes first-last/total"
    int64_t rangeFirst = -1;
    int64_t rangeLast = -1;
    int64_t rangeTotal = -1;  // -1 for "*"
    bool ended = false;       // the blank line after the headers was seen

    // One line as libcurl delivers it (status line, header or the blank line; the
    // line end may be there or not). A status line starts a new reply: the
    // headers of an interim reply (100 Continue) are forgotten.
    void OnLine(const char* data, size_t size);
};

// "bytes first-last/total" (total may be "*"); false for any other form.
bool ParseContentRange(std::string_view value, int64_t* first, int64_t* last, int64_t* total);

// Whether the body of the reply may be stored. Outside a download (offset < 0)
// any 2xx reply; in a download from `offset`, 200 only from 0, and 206 only when
// its Content-Range starts at the offset and agrees with its length.
bool BodyMayBeStored(const ReplyHead& head, int64_t offset);

// A download's reply that carries the rest of the file: 200 from 0, or a 206
// whose range ends where the file ends. -1 when the reply doesn't tell how many
// bytes it carries, else that number.
int64_t ExpectedBodyBytes(const ReplyHead& head, int64_t contentLength);

}  // namespace lumo3
