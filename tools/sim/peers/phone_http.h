// The phone's own way to the cloud: plain HTTP requests of the phone-link
// application, over libcurl (nothing of the unit's transfer code).
#pragma once

#include <cstdint>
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
// GETs the bytes [from, to] of `url`.
PhoneHttpResult PhoneHttpGetRange(const std::string& url, uint64_t from, uint64_t to);

}  // namespace quarv_sim
