// The cloud's reply as the consumer update reads it: the JSON text split into
// its packets, each packet's base64 text and binary message decoded in memory
// and classified. Whatever is accepted must hold together: the content of an
// ODL or a manifest begins with its leading text inside the payload, an id
// list never names more entries than its payload carries, and nothing is
// decoded from a refused header.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "consumer_update/cloud/reply_json.h"
#include "consumer_update/cloud/reply_packet.h"

namespace {

// The seed corpus is encoded under this key, whatever item the header names.
const uint8_t kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                          0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

void CheckPacket(const CloudPacket& p) {
    switch (p.kind) {
        case CloudPacketKind::kOdl:
        case CloudPacketKind::kInsecureOdl:
            Check(p.Content().substr(0, 5) == "<?xml");
            break;
        case CloudPacketKind::kManifest:
        case CloudPacketKind::kInsecureManifest:
            Check(p.Content().substr(0, 8) == "[LUMOGen");
            break;
        case CloudPacketKind::kIdList:
            Check(!p.payload.empty() && p.ids.size() <= (p.payload.size() - 1) / 9);
            break;
        case CloudPacketKind::kStatus:
            Check(p.header.flags.high_bandwidth && p.header.flags.response_req);
            break;
        case CloudPacketKind::kEmpty:
        case CloudPacketKind::kNotBase64:
        case CloudPacketKind::kHeaderRefused:
        case CloudPacketKind::kNoPayload:
            Check(p.payload.empty());
            break;
        default:
            break;
    }
    Check(p.payload.size() == 0 || p.payload.size() == p.header.payload_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CloudPacketHooks hooks;
    hooks.checkHeader = [](const uint8_t* message, uint32_t length, LumoPHeader* header) {
        return lumop_decode_header(message, length, header) == LUMOP_OK;
    };
    hooks.readKey = [](uint32_t, uint8_t key[LUMOP_KEY_LENGTH]) {
        std::memcpy(key, kKey, sizeof(kKey));
        return true;
    };
    std::vector<std::string> packets;
    if (OVRA_SplitCloudReply(text, &packets)) {
        Check(packets.size() <= kCloudReplyMaxPackets);
        for (const std::string& packet : packets) {
            CheckPacket(OVRA_DecodeCloudPacket(packet, hooks));
        }
    } else {
        Check(packets.empty());
    }
    // The input itself as one packet's text and as a payload.
    CheckPacket(OVRA_DecodeCloudPacket(text, hooks));
    size_t start = 0;
    const CloudContent content = OVRA_ClassifyCloudContent(text, &start);
    Check(start <= size);
    Check(content == CloudContent::kNone || start < size);
    Check(OVRA_ParseIdList(data, size).size() <= (size > 0 ? (size - 1) / 9 : 0));
    return 0;
}
