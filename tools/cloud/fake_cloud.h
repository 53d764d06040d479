// The fake cloud from a test's side: starts tools/cloud/fake_cloud.py on the unit
// root's own loopback, gives it its script and reads back what it recorded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quarv_cloud {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One scripted reply. A request takes the first rule whose method and path match
// and that has uses left; without one, a path of `Files` is served, else 404.
struct Rule {
    std::string method = "*";  // "*" any
    std::string path = "*";    // path without the query; "*" any
    int times = -1;            // uses; -1 unlimited
    int status = 0;            // 0: 200, or what the served file gives (206, 416)
    std::string body;          // reply body (when neither bodyFile nor serve)
    std::string bodyFile;      // reply body from this file
    // The cloud's reply to a vehicle-log post: a JSON list of packets as
    // tools/cloud/cloud_reply.py reads them, encoded when the request comes.
    std::string reply;
    std::string serve;   // a package file: HEAD and GET with Range
    HeaderList headers;  // further reply headers
    // "" none, "stall" (headers, then nothing for `seconds`), "drip" (`rate` bytes
    // a second), "reset" (RST after `after` body bytes), "hold" (`after` bytes, then
    // nothing for `seconds` or until the client has gone, then the rest),
    // "ignore_range" (200 and the whole file), "no_length", "length_delta" (the
    // Content-Length is off by `delta`; both close the connection after the body),
    // "chunked", "redirect" (302 to `location`).
    std::string fault;
    double seconds = 30;
    long long rate = 0;
    long long after = -1;  // -1: half the body
    long long delta = 0;
    std::string location;
};

struct Request {
    int seq = 0;
    std::string method;
    std::string target;  // as sent, with the query
    HeaderList headers;  // in the order sent
    std::string body;
    // The first header of that name (any case); empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

struct Served {
    int seq = 0;
    std::string method;
    std::string path;
    int status = 0;
    uint64_t bodyBytes = 0;  // body bytes handed to the connection
    bool complete = false;   // the whole body went out
};

class FakeCloud {
  public:
    // Starts the server on 127.0.0.1 (port 0: any free one) with its state folder
    // in `parent` (default /tmp); throws when it can't.
    explicit FakeCloud(int port = 0, const std::string& parent = std::string());
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path) const;
    // "127.0.0.1:<port>" + path: the form of the unit's cloud address files.
    std::string HostPort(const std::string& path = "") const;

    // Replaces the script; the next request sees it.
    void Script(const std::vector<Rule>& rules, const HeaderList& files = {});

    std::vector<Request> Requests() const;
    std::vector<Served> ServedReplies() const;
    // Body bytes served for that path over every reply.
    uint64_t BytesServed(const std::string& path) const;
    // Waits until at least `count` replies have ended.
    bool WaitServed(size_t count, std::chrono::milliseconds timeout) const;
    // Writes the unit's cloud address file ("DefaultWCU.cfg") for this server.
    void WriteUnitCloudAddress(const std::string& path) const;

  private:
    std::string state_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The script as the server reads it (JSON).
std::string ScriptJson(const std::vector<Rule>& rules, const HeaderList& files);

}  // namespace quarv_cloud
