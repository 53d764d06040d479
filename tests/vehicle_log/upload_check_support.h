// The independent decoder of upload bodies (upload_check.py) run from a test.
#pragma once

#include <cstdint>
#include <string>

namespace vlog_test {

struct UploadFields {
    int service = -1;
    int command = -1;
    int cpu = -1;
    int keyIndex = -1;
    uint64_t size = 0;
    std::string esn;
    uint32_t moduleId = 0;
    uint32_t serverId = 0;
    int status = -1;
    int trailing = -1;
    std::string payload;  // DecodeUpload only
    std::string problem;  // why the body was refused
};

// True for exactly {"data":["<base64>"]} with a non-empty standard base64 text.
bool IsWholeBody(const std::string& body);

// True when the body decodes, verifies and carries the log; the header's
// fields in `fields`.
bool CheckUpload(const std::string& body, const std::string& log, UploadFields* fields);
// The same without a log to compare: the payload comes back in `fields`.
bool DecodeUpload(const std::string& body, UploadFields* fields);

}  // namespace vlog_test
