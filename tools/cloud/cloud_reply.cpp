/*
 * Turns descriptions of cloud packets into replies for a test server. The small makers fill a
 * ReplyPacket, and SpecOf writes packets as JSON. BuildReply has a Python script make the reply
 * from that spec at once and returns it, while ReplyRule only stores the spec in a rule. BodyRule
 * skips the spec and serves given bytes from a file. Spec, reply and body files share one
 * temporary folder per process.
 */
#include "tools/cloud/cloud_reply.h"

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/command_execute.h"

namespace quarv_cloud {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::string Folder() {
    // The static is set up once, even with several threads calling, so all paths share the folder.
    // If mkdtemp fails, the exception leaves it unset and the next call tries again.
    static const std::string folder = [] {
        char dir[] = "/tmp/cloud-replies.XXXXXX";
        if (::mkdtemp(dir) == nullptr) {
            throw std::runtime_error("cloud replies: no folder");
        }
        return std::string(dir);
    }();
    return folder;
}

std::string NextPath(const char* what) {
    static std::atomic<int> seq{0};
    // The atomic counter gives each call its own number, such as "1.spec.json" then
    // "2.reply.json", so parallel calls don't overwrite each other's files.
    return Folder() + "/" + std::to_string(++seq) + "." + what;
}

nlohmann::json SpecOf(const ReplyPacket& p) {
    nlohmann::json j = {{"kind", p.kind}};
    // One payload source at most goes into the spec: noPayload wins over hex, and hex over text.
    // An empty text is left out except for "raw", where the key is always written unless hex or
    // noPayload took its place.
    if (p.noPayload || !p.hex.empty()) {
        j["hex"] = p.noPayload ? "" : p.hex;
    } else if (!p.text.empty() || p.kind == "raw") {
        j["text"] = p.text;
    }
    if (p.kind == "ids") {
        j["entries"] = nlohmann::json::array();
        for (const auto& e : p.entries) {
            j["entries"].push_back({e[0], e[1], e[2]});
        }
    }
    const std::pair<const char*, long long> numbers[] = {
        {"code", p.code}, {"service", p.service}, {"cmd", p.cmd}, {"security", p.security},
        {"key", p.key},   {"flags", p.flags},     {"mod", p.mod}, {"srv", p.srv}};
    for (const auto& [name, value] : numbers) {
        // A negative number means "not set" and its key is left out; zero is a real value and is
        // written.
        if (value >= 0) {
            j[name] = value;
        }
    }
    if (p.tamper) {
        j["tamper"] = true;
    }
    return j;
}

nlohmann::json SpecOf(const std::vector<ReplyPacket>& packets) {
    nlohmann::json spec = nlohmann::json::array();
    for (const ReplyPacket& p : packets) {
        spec.push_back(SpecOf(p));
    }
    return spec;
}

// A file that can't be opened gives an empty string, not an exception.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ReplyPacket Kind(const char* kind, const std::string& text = "") {
    ReplyPacket p;
    p.kind = kind;
    p.text = text;
    return p;
}

}  // namespace

ReplyPacket Odl(const std::string& text) {
    return Kind("odl", text);
}
ReplyPacket Manifest(const std::string& text) {
    return Kind("manifest", text);
}
ReplyPacket IdList(const std::vector<std::array<uint32_t, 3>>& entries) {
    ReplyPacket p = Kind("ids");
    p.entries = entries;
    return p;
}
ReplyPacket Status(int code) {
    ReplyPacket p = Kind("status");
    p.code = code;
    return p;
}
ReplyPacket Message(int service, int cmd, const std::string& text) {
    ReplyPacket p = Kind("message", text);
    p.service = service;
    p.cmd = cmd;
    return p;
}
ReplyPacket EmptyPacket() {
    return Kind("empty");
}
ReplyPacket RawString(const std::string& text) {
    return Kind("raw", text);
}

std::string BuildReply(const std::vector<ReplyPacket>& packets, const std::string& device) {
    const nlohmann::json spec = SpecOf(packets);
    const std::string specPath = NextPath("spec.json");
    const std::string outPath = NextPath("reply.json");
    {
        // The inner block closes the stream, so the spec is flushed to disk before the script
        // opens it.
        std::ofstream out(specPath, std::ios::binary | std::ios::trunc);
        out << spec.dump();
        if (!out) {
            throw std::runtime_error("cloud replies: can't write " + specPath);
        }
    }
    const std::string script = std::string(QUARV_SOURCE_DIR) + "/tools/cloud/cloud_reply.py";
    const CommandOutcome run = Command_Run(
        {kPython, script, "--device", device, "--spec", specPath, "--out", outPath}, false);
    // The spec goes into the exception text so that a failed run can be repeated from the message.
    if (!run.Succeeded()) {
        throw std::runtime_error("cloud replies: cloud_reply.py failed for " + spec.dump());
    }
    return ReadAll(outPath);
}

Rule ReplyRule(const std::vector<ReplyPacket>& packets, int times) {
    const nlohmann::json spec = SpecOf(packets);
    Rule r;
    r.method = "POST";
    r.times = times;
    // No script runs here and no device is named: the rule carries the spec text itself.
    r.reply = spec.dump();
    return r;
}

Rule BodyRule(const std::string& body, int times, int status) {
    const std::string path = NextPath("body");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << body;
        if (!out) {
            throw std::runtime_error("cloud replies: can't write " + path);
        }
    }
    Rule r;
    r.method = "POST";
    r.times = times;
    r.status = status;
    // The rule holds only the path, so the file has to stay in place as long as the rule is in
    // use.
    r.bodyFile = path;
    return r;
}

}  // namespace quarv_cloud
