// One packet of a cloud reply, decoded in memory: its base64 text, the binary
// cloud message it stands for, the message's header and plain payload, and
// what the payload carries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "consumer_update/lumop_codec.h"

// Services and commands of the replies.
inline constexpr uint8_t kCloudServiceReplies = 1;     // id lists and status codes
inline constexpr uint8_t kCloudServiceVehicleLog = 4;  // ODL and manifest
inline constexpr uint8_t kCloudServiceOther = 7;
inline constexpr uint8_t kCloudCommandStatus = 0;
inline constexpr uint8_t kCloudCommandIdList = 2;

// Status codes of a status message.
inline constexpr uint8_t kCloudStatusBusy = 2;
inline constexpr uint8_t kCloudStatusDown = 3;
inline constexpr uint8_t kCloudStatusInvalidSecurity = 4;
inline constexpr uint8_t kCloudStatusError = 9;

enum class CloudPacketKind {
    kEmpty,             // nothing between the quotes
    kNotBase64,         // no message in the text
    kHeaderRefused,     // the header check failed
    kNoPayload,         // the header announces no payload
    kNoKey,             // the device key the header names could not be read
    kRefused,           // a message of the reply services that failed its check
    kIdList,            // message ids the cloud expects
    kStatus,            // a status code in the header
    kOdl,               // an ODL, protected as it must be
    kManifest,          // a manifest, protected as it must be
    kInsecureOdl,       // an ODL without a signature
    kInsecureManifest,  // a manifest not both encrypted and signed
    kOther,             // nothing to act on
};

// What a payload of the vehicle-log service holds, by its leading text.
enum class CloudContent { kNone, kOdl, kManifest };

struct CloudIdEntry {
    uint8_t service = 0;
    uint32_t module_id = 0;
    uint32_t server_id = 0;
};

struct CloudPacket {
    CloudPacketKind kind = CloudPacketKind::kOther;
    LumoPHeader header{};           // as the header check read it; payload pointer null
    uint32_t codecResult = 0;       // of the failing codec call
    std::vector<uint8_t> payload;   // the plain payload
    std::vector<CloudIdEntry> ids;  // of an id list
    // Offset in `payload` of the ODL or manifest text (its leading "<?xml"
    // or "[LUMOGen").
    size_t contentStart = 0;

    std::string_view Content() const {
        const std::string_view all(reinterpret_cast<const char*>(payload.data()), payload.size());
        return all.substr(contentStart < all.size() ? contentStart : all.size());
    }
};

// What the decoding of a packet needs of its caller: the header check and the
// device key of a store item (16 bytes into `key`).
struct CloudPacketHooks {
    std::function<bool(const uint8_t* message, uint32_t length, LumoPHeader* header)> checkHeader;
    std::function<bool(uint32_t item, uint8_t key[LUMOP_KEY_LENGTH])> readKey;
};

// True when `text` is standard base64 with "=" padding on one line.
bool OVRA_IsBase64Text(std::string_view text);

// Classifies a payload of the vehicle-log service by its first text after
// white space and a byte-order mark; `start` gets the offset of that text.
CloudContent OVRA_ClassifyCloudContent(std::string_view payload, size_t* start);

// The entries of an id list payload: a count byte, then 9-byte entries {u8
// service; u32 module id; u32 server id, big-endian}; entries beyond the
// payload are not read.
std::vector<CloudIdEntry> OVRA_ParseIdList(const uint8_t* payload, size_t size);

// Decodes one packet text into its kind and parts. Nothing is allocated from
// a size the header check refused.
CloudPacket OVRA_DecodeCloudPacket(std::string_view text, const CloudPacketHooks& hooks);
