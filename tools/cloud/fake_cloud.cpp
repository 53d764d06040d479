/*
 * Runs a Python HTTP server as a child process and exchanges data with it through files in a
 * temporary state folder. The constructor makes the folder, starts the server and waits for the
 * port it reports; the destructor ends the process before it removes the folder. Rules go out as
 * one JSON file, and recorded requests and replies are parsed from disk again on each call, so
 * results show what has been written by then.
 */
#include "tools/cloud/fake_cloud.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program; the child is started with this process's
// environment.
extern char** environ;

namespace quarv_cloud {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, which the tests rely on
constexpr const char* kCloudAddressFile = "/fs/mp/etc/system/config/DefaultWCU.cfg";

// A file that is absent or can't be opened gives an empty string, which the constructor's wait and
// ServedReplies take as "nothing yet".
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values that
    // bytes above 0x7f can have as plain char.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    char esc[8];
                    std::snprintf(esc, sizeof(esc), "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// An array of pairs, not a JSON object, keeps the order of the headers and any name that occurs
// twice.
std::string Pairs(const HeaderList& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        out += (i ? "," : "") + ("[" + Quote(list[i].first) + "," + Quote(list[i].second) + "]");
    }
    return out + "]";
}

Request ParseRequest(int seq, const std::string& head, std::string body) {
    Request r;
    r.seq = seq;
    r.body = std::move(body);
    std::istringstream in(head);
    std::string line;
    std::getline(in, line);
    std::istringstream first(line);
    first >> r.method >> r.target;
    while (std::getline(in, line)) {
        // getline splits at the line feed only, so the carriage return of a CRLF ending would
        // otherwise stay in the header's value.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') {
            ++v;
        }
        r.headers.emplace_back(line.substr(0, colon), line.substr(v));
    }
    return r;
}

}  // namespace

// An empty result can also mean a header sent without a value; HasHeader tells the two apart.
std::string Request::Header(const std::string& name) const {
    for (const auto& h : headers) {
        if (Lower(h.first) == Lower(name)) {
            return h.second;
        }
    }
    return "";
}

bool Request::HasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return Lower(h.first) == Lower(name); });
}

std::string ScriptJson(const std::vector<Rule>& rules, const HeaderList& files) {
    std::string out = "{\"rules\":[";
    for (size_t i = 0; i < rules.size(); ++i) {
        const Rule& r = rules[i];
        out += i ? "," : "";
        out += "{\"method\":" + Quote(r.method) + ",\"path\":" + Quote(r.path) +
               ",\"times\":" + std::to_string(r.times) + ",\"headers\":" + Pairs(r.headers);
        // A status of 0 is left out, which leaves the choice to the server.
        if (r.status != 0) {
            out += ",\"status\":" + std::to_string(r.status);
        }
        // Just one source of the body is written, the first one set in the order serve, reply,
        // bodyFile, body. A rule with none of them gets an empty body.
        if (!r.serve.empty()) {
            out += ",\"serve\":" + Quote(r.serve);
        } else if (!r.reply.empty()) {
            // Inserted without quotes because it is JSON already; malformed text here would spoil
            // the whole script.
            out += ",\"reply\":" + r.reply;
        } else if (!r.bodyFile.empty()) {
            out += ",\"body_file\":" + Quote(r.bodyFile);
        } else {
            out += ",\"body\":" + Quote(r.body);
        }
        if (!r.fault.empty()) {
            out += ",\"fault\":" + Quote(r.fault) + ",\"seconds\":" + std::to_string(r.seconds) +
                   ",\"rate\":" + std::to_string(r.rate) + ",\"delta\":" + std::to_string(r.delta) +
                   ",\"location\":" + Quote(r.location);
            if (r.after >= 0) {
                out += ",\"after\":" + std::to_string(r.after);
            }
        }
        out += "}";
    }
    out += "],\"files\":{";
    for (size_t i = 0; i < files.size(); ++i) {
        out += (i ? "," : "") + Quote(files[i].first) + ":" + Quote(files[i].second);
    }
    return out + "}}";
}

FakeCloud::FakeCloud(int port, const std::string& parent) {
    std::string pattern = (parent.empty() ? std::string("/tmp") : parent) + "/fake-cloud.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and the
    // folder's name is known only afterwards.
    if (::mkdtemp(&pattern[0]) == nullptr) {
        throw std::runtime_error("fake cloud: no state folder");
    }
    state_ = pattern;
    const std::string script = std::string(QUARV_SOURCE_DIR) + "/tools/cloud/fake_cloud.py";
    const std::string portText = std::to_string(port);
    const std::string log = state_ + "/log";
    // These pointers refer to the local strings above, which must live until posix_spawn has
    // returned.
    const char* argv[] = {kPython,  script.c_str(),   "--state", state_.c_str(),
                          "--port", portText.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int rc =
        ::posix_spawn(&pid_, kPython, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, and pid_ has no defined value after a failure.
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("fake cloud: can't start " + std::string(kPython));
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = ReadAll(state_ + "/port");
        if (!text.empty()) {
            port_ = std::atoi(text.c_str());
            return;
        }
        int status = 0;
        // With WNOHANG the call gives 0 while the server runs. Its own pid means it has ended and
        // been reaped, so the number must not be used again.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("fake cloud ended at start: " + ReadAll(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("fake cloud did not come up");
}

FakeCloud::~FakeCloud() {
    // The test also keeps -1 away from kill, where it would address every process that may be
    // signalled.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // The server has five seconds to end on SIGTERM; after that SIGKILL and a blocking waitpid
        // make sure no zombie remains.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The error_code form is used so that a failed removal doesn't throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(state_, ignored);
}

std::string FakeCloud::Url(const std::string& path) const {
    return "http://" + HostPort(path);
}

std::string FakeCloud::HostPort(const std::string& path) const {
    return "127.0.0.1:" + std::to_string(port_) + path;
}

void FakeCloud::Script(const std::vector<Rule>& rules, const HeaderList& files) {
    // Written under another name and then renamed within the same folder, so a reader finds either
    // the old script or the new one, not half of one.
    const std::string tmp = state_ + "/script.json.tmp";
    {
        // The inner scope closes the stream, and so flushes it, before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << ScriptJson(rules, files);
        if (!out) {
            throw std::runtime_error("fake cloud: can't write the script");
        }
    }
    fs::rename(tmp, state_ + "/script.json");
}

std::vector<Request> FakeCloud::Requests() const {
    std::vector<std::string> heads;
    // With an error code, a folder that can't be opened yields an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(state_ + "/requests", ec)) {
        if (e.path().extension() == ".head") {
            heads.push_back(e.path().string());
        }
    }
    // Directory iteration has no set order. The names sort as text, which matches number order
    // while they have equal width.
    std::sort(heads.begin(), heads.end());
    std::vector<Request> out;
    for (const std::string& h : heads) {
        // Drops the five characters of ".head"; the same base names the body file, and its leading
        // digits are the sequence number.
        const std::string base = h.substr(0, h.size() - 5);
        const int seq = std::atoi(fs::path(base).filename().c_str());
        out.push_back(ParseRequest(seq, ReadAll(h), ReadAll(base + ".body")));
    }
    return out;
}

std::vector<Served> FakeCloud::ServedReplies() const {
    std::vector<Served> out;
    std::istringstream in(ReadAll(state_ + "/served"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        Served s;
        int complete = 0;
        // A line counts only when all six fields parse: "3 GET /a 200 512 1" is a complete reply,
        // while a line without the last field is skipped.
        if (f >> s.seq >> s.method >> s.path >> s.status >> s.bodyBytes >> complete) {
            s.complete = complete != 0;
            out.push_back(s);
        }
    }
    return out;
}

// Broken-off replies count too: 300 bytes before a cut and 700 after resuming give 1000.
uint64_t FakeCloud::BytesServed(const std::string& path) const {
    uint64_t total = 0;
    for (const Served& s : ServedReplies()) {
        if (s.path == path) {
            total += s.bodyBytes;
        }
    }
    return total;
}

// Counts all recorded replies, not those since the call, and checks before looking at the clock,
// so a zero timeout still succeeds when enough are there.
bool FakeCloud::WaitServed(size_t count, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (ServedReplies().size() < count) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void FakeCloud::WriteUnitCloudAddress(const std::string& path) const {
    // One line, no line end: the unit appends the text to "http://" as read.
    std::ofstream out(kCloudAddressFile, std::ios::binary | std::ios::trunc);
    out << HostPort(path);
    if (!out) {
        throw std::runtime_error("fake cloud: can't write " + std::string(kCloudAddressFile));
    }
}

}  // namespace quarv_cloud
