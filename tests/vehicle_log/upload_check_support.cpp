/*
 * Judges upload bodies from outside the unit's codec, at two depths. IsWholeBody looks only at the
 * shape of a text in memory. CheckUpload hands the file paths to a Python script, reads the name
 * and value pairs it prints and turns them into UploadFields. DecodeUpload is the same path with
 * "-" for the log.
 */
#include "tests/vehicle_log/upload_check_support.h"

#include <cctype>
#include <map>
#include <sstream>

#include "tests/common/test_files.h"

namespace vlog_test {

namespace {

// Two digits make one byte, so "4142" gives "AB"; an odd last digit is dropped and a pair that
// doesn't start with a hex digit makes std::stoi throw.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

}  // namespace

bool IsWholeBody(const std::string& body) {
    const std::string prefix = "{\"data\":[\"";
    const std::string suffix = "\"]}";
    // With "<=" a body of just prefix and suffix, 13 characters, is refused too; it also keeps the
    // lengths below from wrapping.
    if (body.size() <= prefix.size() + suffix.size() ||
        body.compare(0, prefix.size(), prefix) != 0 ||
        body.compare(body.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::string text =
        body.substr(prefix.size(), body.size() - prefix.size() - suffix.size());
    if (text.size() % 4 != 0) {
        return false;
    }
    const size_t last = text.find_last_not_of('=');
    if (last == std::string::npos || text.size() - 1 - last > 2) {
        return false;
    }
    // For "QUI=" the last other character is at 2, so pad is 1; an "=" further forward fails the
    // loop.
    const size_t pad = text.size() - 1 - last;
    for (size_t i = 0; i + pad < text.size(); ++i) {
        const char c = text[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) {
            return false;
        }
    }
    return true;
}

bool CheckUpload(const std::string& body, const std::string& log, UploadFields* fields) {
    std::string out;
    std::string err;
    const int rc =
        qel_test::Run({"/usr/bin/python3", QUARV_SOURCE_DIR "/tests/vehicle_log/upload_check.py",
                       body, log, "/dev/hd0"},
                      &out, &err);
    if (rc != 0) {
        fields->problem = err.empty() ? "upload_check.py failed" : err;
        return false;
    }
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    // Splits at white space, so each value must be one non-empty word; hence the script's "-" for
    // an empty payload.
    for (std::string name, value; lines >> name >> value;) {
        values[name] = value;
    }
    // Ten header fields, plus the payload when there is no log.
    const size_t expected = log == "-" ? 11 : 10;
    if (values.size() != expected) {
        fields->problem = "unexpected output of upload_check.py: " + out;
        return false;
    }
    fields->service = std::stoi(values["service"]);
    fields->command = std::stoi(values["command"]);
    fields->cpu = std::stoi(values["cpu"]);
    fields->keyIndex = std::stoi(values["key_index"]);
    fields->size = std::stoull(values["size"]);
    fields->esn = FromHex(values["esn"]);
    fields->moduleId = static_cast<uint32_t>(std::stoul(values["module_id"]));
    fields->serverId = static_cast<uint32_t>(std::stoul(values["server_id"]));
    fields->status = std::stoi(values["status"]);
    fields->trailing = std::stoi(values["trailing"]);
    if (log == "-") {
        fields->payload = values["payload"] == "-" ? std::string() : FromHex(values["payload"]);
    }
    return true;
}

bool DecodeUpload(const std::string& body, UploadFields* fields) {
    return CheckUpload(body, "-", fields);
}

}  // namespace vlog_test
