/*
 * Picks the provisioning server from the first configuration file present, or from a built-in name
 * when there is none. A file that is present decides the result: if it is unreadable or empty, the
 * call fails without trying the next source. Only the first file can also supply a VIN. File reads
 * are limited in size and server names read from a file are cut to a fixed length.
 */
#include "consumer_update/provisioning/prov_server.h"

#include <string_view>

#include "consumer_update/cloud/cloud_url.h"
#include "frame/util/ovra_file_utils.h"
#include "platform/kxlog.h"
#include "platform/read_file.h"

namespace {

// A server file is a line or two; a larger one is none.
constexpr size_t kMaxServerFileBytes = 4096;

// The set is fixed here, so the result does not depend on the locale, and bytes above 127 need no
// cast as they would with std::isspace.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Leading blanks are skipped and the word ends at the next one: "  alpha beta" gives "alpha".
// Empty or blank text gives an empty string, which the callers treat as an error.
std::string FirstWord(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && IsSpace(text[begin])) {
        ++begin;
    }
    size_t end = begin;
    while (end < text.size() && !IsSpace(text[end])) {
        ++end;
    }
    return std::string(text.substr(begin, end - begin));
}

// A name of 160 characters keeps its first 149; shorter names pass unchanged.
std::string Cut(std::string server) {
    if (server.size() > kProvServerChars) {
        server.resize(kProvServerChars);
    }
    return server;
}

bool ReadText(const char* path, std::string& text) {
    if (!qel::ReadRegularFile(path, kMaxServerFileBytes, text)) {
        KXLOG_ERR("Unable to open file %s", path);
        return false;
    }
    return true;
}

int FromServerFile(OVRA_ProvServer* out) {
    std::string text;
    if (!ReadText(kProvServerFile, text)) {
        return -2;
    }
    const size_t lineEnd = text.find('\n');
    // Without a line end the file can hold only a server, and just its first word counts. With
    // one, the whole first line is trimmed, so blanks inside it are not a place to cut.
    if (lineEnd == std::string::npos) {
        out->server = Cut(FirstWord(text));
        if (out->server.empty()) {
            KXLOG_ERR("Error in reading %s file", kProvServerFile);
            return -2;
        }
        KXLOG_INFO("%s has entry only for IP = %s and VIN will be read from CAN", kProvServerFile,
                   out->server.c_str());
        return 0;
    }
    out->server = Cut(OVRA_TrimConfigLine(std::string_view(text).substr(0, lineEnd)));
    if (out->server.empty()) {
        KXLOG_ERR("Error in reading %s file", kProvServerFile);
        return -2;
    }
    // A line end as the last character puts this position exactly at the text's size, which substr
    // allows and answers with an empty view. "alpha\n" therefore succeeds with no VIN.
    const std::string_view rest = std::string_view(text).substr(lineEnd + 1);
    if (rest.empty()) {
        KXLOG_INFO("Reached End of the file");
        return 0;
    }
    out->vin = OVRA_TrimConfigLine(rest);
    // A blank second line is no error: the VIN stays empty and the server is still valid.
    if (!out->vin.empty()) {
        KXLOG_INFO("%s has entry IP = %s and VIN = %s", kProvServerFile, out->server.c_str(),
                   out->vin.c_str());
    }
    return 0;
}

}  // namespace

int OVRA_ReadProvServer(OVRA_ProvServer* out) {
    *out = OVRA_ProvServer();
    // The output was reset above, so no VIN from an earlier call survives when this source names
    // none.
    if (OVRA_IsFilePresent(kProvServerFile) == 0) {
        return FromServerFile(out);
    }
    if (OVRA_IsFilePresent(kProvDefaultServerFile) == 0) {
        std::string text;
        if (!ReadText(kProvDefaultServerFile, text)) {
            return -2;
        }
        // This file is read for its first word only, so further text or lines in it are ignored.
        out->server = Cut(FirstWord(text));
        if (out->server.empty()) {
            KXLOG_ERR("Error in reading %s file", kProvDefaultServerFile);
            return -2;
        }
        return 0;
    }
    out->server = kProvBuiltInServer;
    return 0;
}
