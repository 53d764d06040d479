// One message as the simulator saw it: received by a peer from the unit, or
// sent by the simulator to the unit. Fields are the payload decoded by the
// peer that knows the message ("name" -> "value" in payload order).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarv_sim {

// kEvent: something the simulator did to the unit (start, end, power cut, reboot).
enum class Direction { kReceived, kSent, kEvent };

using Fields = std::vector<std::pair<std::string, std::string>>;

struct SimMessage {
    uint64_t seq = 0;  // position in the journal, from 1
    Direction direction = Direction::kReceived;
    std::string queue;   // peer queue that received it, or destination of a send
    std::string source;  // source name carried by the message
    uint32_t command = 0;
    std::vector<uint8_t> payload;
    std::string name;          // message name when the peer knows it, else empty
    bool sizeOk = true;        // false when the payload size is not the one the peer expects
    std::string notification;  // sends of a notification: its name
    Fields fields;
    std::chrono::steady_clock::time_point time;

    // Value of a decoded field ("" when absent).
    std::string Field(const std::string& key) const;
    // One line for logs and the command-line tool.
    std::string Describe() const;
};

// Which messages a wait or a power cut looks for. Unset members match anything.
struct MessageMatch {
    std::optional<std::string> queue;
    std::optional<uint32_t> command;
    std::optional<std::string> source;
    std::optional<std::string> name;  // message, notification or event name
    Direction direction = Direction::kReceived;
    Fields fields;  // each decoded field must be there with this value

    bool Matches(const SimMessage& m) const;
    std::string Describe() const;
};

// The message `command` received on `queue` (the usual wait of a test).
MessageMatch Received(const std::string& queue, uint32_t command);
// The simulator's event `name` (see Scenario).
MessageMatch Event(const std::string& name);
// A delivery of the notification `notification` to the peer `queue`.
MessageMatch Notified(const std::string& queue, const std::string& notification);
// The unit's completed write of the persisted record or notification `record`.
MessageMatch RecordStored(const std::string& record);

// Source name of every notification delivery.
inline constexpr const char* kNotificationDeliverySource = "KX_NPPService";

// Little-endian readers over a payload; out-of-range reads give 0 / "".
uint32_t ReadU32(const std::vector<uint8_t>& p, size_t offset);
int32_t ReadI32(const std::vector<uint8_t>& p, size_t offset);
uint8_t ReadU8(const std::vector<uint8_t>& p, size_t offset);
// NUL-terminated text within [offset, offset + width).
std::string ReadText(const std::vector<uint8_t>& p, size_t offset, size_t width);
std::string Hex(uint32_t value);

// Payload builders.
void PutU32(std::vector<uint8_t>* p, uint32_t value);
// `text` NUL-padded to `width` bytes (cut to width - 1 characters).
void PutText(std::vector<uint8_t>* p, const std::string& text, size_t width);

}  // namespace quarv_sim
