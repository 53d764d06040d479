// The phone's own way to the cloud: plain HTTP requests of the phone-link
// application, over libcurl (nothing of the unit's transfer code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quarv_sim {

struct PhoneHttpResult {
    long status = 0;     // the HTTP status, 0 when no answer came
    std::string body;    // the reply's body
    uint64_t total = 0;  // the whole file's size of a range reply (Content-Range)
    std::string error;   // what failed, when no answer came
};

// POSTs `body` with the content type the cloud takes.
PhoneHttpResult PhoneHttpPost(const std::string& url, const std::string& body);
// What a streamed GET hands over as the body comes: the piece, the status and
// the whole file's size (Content-Range, else Content-Length); false stops the
// transfer there.
using PhoneHttpTake =
    std::function<bool(const char* data, size_t size, long status, uint64_t total)>;
// GETs `url` from byte `from` on, the body handed to `take` piece by piece
// (the result's body stays empty), as a phone's download streams a package.
PhoneHttpResult PhoneHttpGetFrom(const std::string& url, uint64_t from, const PhoneHttpTake& take);

}  // namespace quarv_sim
