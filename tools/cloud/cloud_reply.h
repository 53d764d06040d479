// The cloud's replies to the unit's vehicle-log posts, built by
// tools/cloud/cloud_reply.py with Python's cryptography, independently of the
// unit's codec, under the unit's own device keys and ESN (read from the
// provisioning store of the unit root's raw flash device).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/cloud/fake_cloud.h"

namespace quarv_cloud {

// One packet of a reply; -1 keeps the builder's default of the kind.
struct ReplyPacket {
    std::string kind;  // odl, manifest, ids, status, message, empty, raw
    std::string text;  // payload (odl, manifest, status, message) or the raw string
    std::string hex;   // payload of a message as hex, instead of text
    std::vector<std::array<uint32_t, 3>> entries;  // ids: {service, module id, server id}
    int code = -1;                                 // status code
    int service = -1;                              // message
    int cmd = -1;                                  // command of the message
    int security = -1;                             // 0 none, 1 encrypted, 2 signed, 3 both
    int key = -1;                                  // key index 0-7
    int flags = -1;                                // the wire's flag byte
    long long mod = -1;                            // message ids in the header
    long long srv = -1;
    bool tamper = false;     // a payload byte changed after encoding
    bool noPayload = false;  // a message without payload bytes
};

ReplyPacket Odl(const std::string& text);
ReplyPacket Manifest(const std::string& text);
ReplyPacket IdList(const std::vector<std::array<uint32_t, 3>>& entries);
ReplyPacket Status(int code);
ReplyPacket Message(int service, int cmd, const std::string& text);
ReplyPacket EmptyPacket();
ReplyPacket RawString(const std::string& text);

// {"data":[...]} for the packets; throws when the builder fails.
std::string BuildReply(const std::vector<ReplyPacket>& packets,
                       const std::string& device = "/dev/hd0");
// A rule that answers the posts with that reply, encoded by the server when
// the request comes (keys and ESN as the store holds them then).
Rule ReplyRule(const std::vector<ReplyPacket>& packets, int times = -1);
// A rule that answers the posts with `body` as it is.
Rule BodyRule(const std::string& body, int times = -1, int status = 200);

}  // namespace quarv_cloud
