/*
 * Runs one blocking libcurl request per call and hands back status, body, size and error text in a
 * PhoneHttpResult. A POST goes through Perform, which gathers the whole reply in memory. The
 * ranged GET sets its own options, so that the body passes to the caller's callback piece by
 * piece. Both use TakeHeader to pick the full size out of the headers, and both run libcurl's
 * global setup first.
 */
#include "tools/sim/peers/phone_http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace quarv_sim {

namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl does not promise a thread-safe global setup in every build, so call_once makes
// concurrent first callers wait for a single one.
void SetUpOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl may deliver one body in several pieces, so each is appended. Returning a count other
// than the one given would abort the transfer.
size_t TakeBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// "Content-Range: bytes a-b/total" gives the whole size.
size_t TakeHeader(char* data, size_t size, size_t count, void* user) {
    const std::string line(data, size * count);
    const std::string key = "content-range:";
    std::string lower;
    for (char c : line.substr(0, key.size())) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const size_t slash = line.rfind('/');
    if (lower == key && slash != std::string::npos) {
        *static_cast<uint64_t*>(user) = std::strtoull(line.c_str() + slash + 1, nullptr, 10);
    }
    return size * count;
}

PhoneHttpResult Perform(CURL* curl) {
    PhoneHttpResult r;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TakeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TakeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.total);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    const CURLcode rc = curl_easy_perform(curl);
    // A failed request keeps status 0, though the body may hold what came before the failure.
    if (rc != CURLE_OK) {
        r.error = curl_easy_strerror(rc);
        return r;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    return r;
}

}  // namespace

PhoneHttpResult PhoneHttpPost(const std::string& url, const std::string& body) {
    SetUpOnce();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    std::unique_ptr<curl_slist, ListDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!curl || !headers) {
        PhoneHttpResult r;
        r.error = "no handle";
        return r;
    }
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // libcurl keeps this pointer without copying, so the body must live until Perform returns. The
    // explicit size lets zero bytes through.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return Perform(curl.get());
}

PhoneHttpResult PhoneHttpGetFrom(const std::string& url, uint64_t from, const PhoneHttpTake& take) {
    SetUpOnce();
    PhoneHttpResult r;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        r.error = "no handle";
        return r;
    }
    struct Stream {
        CURL* curl;
        const PhoneHttpTake* take;
        uint64_t* total;
    } stream{curl.get(), &take, &r.total};
    const auto pass = [](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* st = static_cast<Stream*>(user);
        long status = 0;
        curl_easy_getinfo(st->curl, CURLINFO_RESPONSE_CODE, &status);
        // Without a Content-Range the length of this reply stands in; libcurl gives -1 when it is
        // unknown, which becomes 0.
        if (*st->total == 0) {
            curl_off_t length = -1;
            curl_easy_getinfo(st->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            *st->total = length > 0 ? static_cast<uint64_t>(length) : 0;
        }
        // Returning 0 for a non-empty piece makes libcurl stop with a write error, so a stop asked
        // for by the callback also fills the result's error.
        return (*st->take)(data, size * count, status, *st->total) ? size * count : 0;
    };
    const std::string range = std::to_string(from) + "-";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &TakeHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &r.total);
    // The plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
    // needs.
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +pass);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &stream);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
    const CURLcode rc = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &r.status);
    if (rc != CURLE_OK) {
        r.error = curl_easy_strerror(rc);
    }
    return r;
}

}  // namespace quarv_sim
