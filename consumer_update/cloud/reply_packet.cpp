/*
 * Decodes the base64 text of one cloud message into a packet whose kind says how far it got and
 * what it carries. The steps build on each other: text check, base64, header check, key, codec,
 * then sorting by service and command, and the first that fails settles the kind. It writes no
 * file and changes no ids; the header check and the key reading come in as hooks, and acting on
 * the kind is left to the caller.
 */
#include "consumer_update/cloud/reply_packet.h"

#include <openssl/crypto.h>

#include "consumer_update/base64_util.h"

namespace {

constexpr std::string_view kOdlLead = "<?xml";
constexpr std::string_view kManifestLead = "[LUMOGen";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// One service byte followed by two ids of four bytes each.
constexpr size_t kIdEntryBytes = 9;

bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

uint32_t BigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The services whose messages matter to the exchange: a codec failure in one of them refuses the
// reply instead of being passed over.
bool IsReplyService(uint8_t service) {
    return service == kCloudServiceReplies || service == kCloudServiceVehicleLog;
}

// What a decoded message of the vehicle-log service carries, and whether it is
// protected as its kind requires: an ODL signed, a manifest encrypted and signed.
CloudPacketKind ContentKind(CloudPacket& packet) {
    const std::string_view text(reinterpret_cast<const char*>(packet.payload.data()),
                                packet.payload.size());
    size_t start = 0;
    const uint16_t mode = packet.header.flags.security_mode;
    switch (OVRA_ClassifyCloudContent(text, &start)) {
        case CloudContent::kOdl:
            packet.contentStart = start;
            // The ODL needs the signing bit, whatever other bits the mode has, while the manifest
            // below needs the mode to match exactly.
            return (mode & LUMOP_SECURITY_SIGN) != 0 ? CloudPacketKind::kOdl
                                                     : CloudPacketKind::kInsecureOdl;
        case CloudContent::kManifest:
            packet.contentStart = start;
            return mode == LUMOP_SECURITY_ENCRYPT_SIGN ? CloudPacketKind::kManifest
                                                       : CloudPacketKind::kInsecureManifest;
        case CloudContent::kNone:
            break;
    }
    return CloudPacketKind::kOther;
}

}  // namespace

// Strict form: no line breaks or blanks, and at most two "=" at the end. "QQ==" leaves 2
// characters to check; "====" also leaves 2, which are "=" themselves and so refused.
bool OVRA_IsBase64Text(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    size_t data = text.size();
    if (text[data - 1] == '=') {
        --data;
        if (text[data - 1] == '=') {
            --data;
        }
    }
    for (size_t i = 0; i < data; ++i) {
        if (!IsBase64Character(text[i])) {
            return false;
        }
    }
    return true;
}

CloudContent OVRA_ClassifyCloudContent(std::string_view payload, size_t* start) {
    size_t at = 0;
    // Blanks and byte order marks may come in any mix. A mark, a line feed and then "<?xml" give a
    // start of 4.
    while (at < payload.size()) {
        if (IsBlank(payload[at])) {
            ++at;
        } else if (payload.substr(at, kByteOrderMark.size()) == kByteOrderMark) {
            at += kByteOrderMark.size();
        } else {
            break;
        }
    }
    // At the end of the payload this is an empty view, so a payload of blanks alone ends as kNone.
    const std::string_view lead = payload.substr(at);
    CloudContent content = CloudContent::kNone;
    if (lead.substr(0, kOdlLead.size()) == kOdlLead) {
        content = CloudContent::kOdl;
    } else if (lead.substr(0, kManifestLead.size()) == kManifestLead) {
        content = CloudContent::kManifest;
    }
    if (start != nullptr) {
        *start = at;
    }
    return content;
}

// Takes the entry count from the first byte but trusts the size more: a count of 3 in 19 bytes
// gives 2 entries, since the third would need bytes 19 to 27.
std::vector<CloudIdEntry> OVRA_ParseIdList(const uint8_t* payload, size_t size) {
    std::vector<CloudIdEntry> entries;
    if (payload == nullptr || size == 0) {
        return entries;
    }
    const size_t count = payload[0];
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 1 + i * kIdEntryBytes;
        if (at + kIdEntryBytes > size) {
            break;
        }
        CloudIdEntry e;
        e.service = payload[at];
        e.module_id = BigEndian32(payload + at + 1);
        e.server_id = BigEndian32(payload + at + 5);
        entries.push_back(e);
    }
    return entries;
}

namespace {

// Fills the packet as it goes, so after an early return the fields of later steps still have their
// defaults.
CloudPacketKind DecodeInto(std::string_view text, const CloudPacketHooks& hooks,
                           CloudPacket& packet) {
    if (text.empty()) {
        return CloudPacketKind::kEmpty;
    }
    if (!OVRA_IsBase64Text(text)) {
        return CloudPacketKind::kNotBase64;
    }
    uint32_t length = 0;
    const HeapBuffer message = Base64Decoding(text.data(), static_cast<int>(text.size()), &length);
    if (message.empty() || length == 0) {
        return CloudPacketKind::kNotBase64;
    }
    LumoPHeader& header = packet.header;
    // A missing hook counts as a refusal. The hook also fills the header on which all later steps
    // rely.
    if (!hooks.checkHeader || !hooks.checkHeader(message.data(), length, &header)) {
        return CloudPacketKind::kHeaderRefused;
    }
    if (header.payload_size == 0) {
        return CloudPacketKind::kNoPayload;
    }
    uint8_t key[LUMOP_KEY_LENGTH] = {};
    if (!hooks.readKey || !hooks.readKey(header.flags.cpu_key + 1u, key)) {
        return CloudPacketKind::kNoKey;
    }
    // The header check has held the size against the message: it is no larger.
    packet.payload.resize(header.payload_size);
    // The codec works on a copy, so the packet's own header stays as the check filled it and keeps
    // no pointer into the payload buffer.
    LumoPHeader decoded = header;
    decoded.payload = packet.payload.data();
    decoded.payload_alloc_size = header.payload_size;
    packet.codecResult = lumop_decode_packet(message.data(), length, &decoded, key);
    // Wiped right after its one use and before the result is looked at, so success and codec
    // failure both pass here; unlike a plain memset, this call is not optimised away.
    OPENSSL_cleanse(key, sizeof(key));
    if (packet.codecResult != LUMOP_OK) {
        // Whatever the codec wrote before it failed must not reach a caller as content.
        packet.payload.clear();
        return IsReplyService(header.service_type) ? CloudPacketKind::kRefused
                                                   : CloudPacketKind::kOther;
    }
    const uint8_t service = header.service_type;
    const uint8_t command = header.cmd_ver_type;
    if (service == kCloudServiceReplies && command == kCloudCommandIdList) {
        packet.ids = OVRA_ParseIdList(packet.payload.data(), packet.payload.size());
        return CloudPacketKind::kIdList;
    }
    // The status byte is on the wire only with both flags.
    if (service == kCloudServiceReplies && command == kCloudCommandStatus &&
        header.flags.high_bandwidth && header.flags.response_req) {
        return CloudPacketKind::kStatus;
    }
    // Other commands of this service fall through to kOther, and their content is not classified.
    if (service == kCloudServiceVehicleLog && (command == 0 || command == 2)) {
        return ContentKind(packet);
    }
    return CloudPacketKind::kOther;
}

}  // namespace

CloudPacket OVRA_DecodeCloudPacket(std::string_view text, const CloudPacketHooks& hooks) {
    CloudPacket packet;
    packet.kind = DecodeInto(text, hooks, packet);
    return packet;
}
