/*
 * Prints recorded messages, tests them against wait patterns, and packs and unpacks payload bytes.
 * Received, Notified, Event and RecordStored fill in a MessageMatch and leave the rest unset;
 * Matches then holds it against a message, looking up decoded fields through SimMessage::Field.
 * The byte helpers share one layout, little-endian integers and zero-padded text of fixed width,
 * so ReadU32 and ReadText give back what PutU32 and PutText appended.
 */
#include "tools/sim/sim_message.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace quarv_sim {

std::string SimMessage::Field(const std::string& key) const {
    for (const auto& f : fields) {
        // When a key occurs twice, the first pair in payload order wins.
        if (f.first == key) {
            return f.second;
        }
    }
    return "";
}

std::string SimMessage::Describe() const {
    std::ostringstream os;
    // An event prints only number, name and fields, as in "#3 [record stored] record=x", and
    // returns before the queue and size parts.
    if (direction == Direction::kEvent) {
        os << "#" << seq << " [" << name << "]";
        for (const auto& f : fields) {
            os << " " << f.first << "=" << f.second;
        }
        return os.str();
    }
    if (direction == Direction::kReceived) {
        os << "#" << seq << " " << queue << " <- " << source << ": "
           << (notification.empty() ? Hex(command) : notification);
    } else {
        os << "#" << seq << " " << source << " -> " << queue << ": "
           << (notification.empty() ? Hex(command) : notification);
    }
    if (!name.empty()) {
        os << " " << name;
    }
    os << " [" << payload.size() << " bytes" << (sizeOk ? "" : ", unexpected size") << "]";
    for (const auto& f : fields) {
        os << " " << f.first << "=" << f.second;
    }
    return os.str();
}

bool MessageMatch::Matches(const SimMessage& m) const {
    // The direction has no wildcard: a match left at its default sees received messages only. A
    // wanted name may equal either the message name or the notification name, and an empty field
    // list accepts any fields.
    return m.direction == direction && (!queue || *queue == m.queue) &&
           (!command || *command == m.command) && (!source || *source == m.source) &&
           (!name || *name == m.name || *name == m.notification) &&
           std::all_of(fields.begin(), fields.end(),
                       [&m](const auto& f) { return m.Field(f.first) == f.second; });
}

std::string MessageMatch::Describe() const {
    std::ostringstream os;
    os << (direction == Direction::kReceived ? "received"
           : direction == Direction::kSent   ? "sent"
                                             : "event");
    os << " queue=" << (queue ? *queue : "*");
    os << " command=" << (command ? Hex(*command) : "*");
    os << " source=" << (source ? *source : "*");
    if (name) {
        os << " name=" << *name;
    }
    for (const auto& f : fields) {
        os << " " << f.first << "=" << f.second;
    }
    return os.str();
}

MessageMatch Received(const std::string& queue, uint32_t command) {
    MessageMatch m;
    m.queue = queue;
    m.command = command;
    return m;
}

MessageMatch Notified(const std::string& queue, const std::string& notification) {
    MessageMatch m;
    m.queue = queue;
    // The command stays unset, so a delivery matches by queue, source and name, whatever its
    // command number.
    m.source = kNotificationDeliverySource;
    m.name = notification;
    return m;
}

MessageMatch RecordStored(const std::string& record) {
    MessageMatch m = Event("record stored");
    m.fields = {{"record", record}};
    return m;
}

MessageMatch Event(const std::string& name) {
    MessageMatch m;
    m.direction = Direction::kEvent;
    m.name = name;
    return m;
}

uint32_t ReadU32(const std::vector<uint8_t>& p, size_t offset) {
    // All four bytes must lie in the payload: of 6 bytes, offset 2 still reads and offset 3 gives
    // 0.
    if (offset + 4 > p.size()) {
        return 0;
    }
    // Each byte is widened before its shift; otherwise it would promote to a signed int, and a top
    // byte of 0x80 or more would reach the sign bit.
    return static_cast<uint32_t>(p[offset]) | static_cast<uint32_t>(p[offset + 1]) << 8 |
           static_cast<uint32_t>(p[offset + 2]) << 16 | static_cast<uint32_t>(p[offset + 3]) << 24;
}

int32_t ReadI32(const std::vector<uint8_t>& p, size_t offset) {
    return static_cast<int32_t>(ReadU32(p, offset));
}

uint8_t ReadU8(const std::vector<uint8_t>& p, size_t offset) {
    return offset < p.size() ? p[offset] : 0;
}

std::string ReadText(const std::vector<uint8_t>& p, size_t offset, size_t width) {
    if (offset >= p.size()) {
        return "";
    }
    // The payload may end before the field does, so the scan stops at whichever comes first, even
    // without a NUL.
    const size_t end = offset + width < p.size() ? offset + width : p.size();
    size_t n = offset;
    while (n < end && p[n] != 0) {
        ++n;
    }
    return std::string(reinterpret_cast<const char*>(p.data()) + offset, n - offset);
}

std::string Hex(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%X", value);
    return buf;
}

void PutU32(std::vector<uint8_t>* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void PutText(std::vector<uint8_t>* p, const std::string& text, size_t width) {
    // Without this return, width - 1 would wrap round to a huge number below.
    if (width == 0) {
        return;
    }
    // One byte is kept for the NUL: at width 4, "abcdef" becomes "abc" and one zero, "ab" becomes
    // "ab" and two.
    const size_t n = text.size() < width - 1 ? text.size() : width - 1;
    p->insert(p->end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    p->insert(p->end(), width - n, 0);
}

}  // namespace quarv_sim
