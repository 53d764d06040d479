/*
 * Publishes notifications from this process: a value is checked against its registration, stored
 * if it was registered so, and then sent to the current subscribers. PublishNotification drives
 * this path, and ServeNpRequest unpacks a message into the same call. Registrations live in a map
 * of this process guarded by g_mutex, while the NotificationLock orders publishers of one name
 * across processes. Register a name before giving it a category, and before publishing it if its
 * value is to be kept.
 */
#include "platform/np_service.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kxlog.h"
#include "platform/mc_queue.h"
#include "platform/np_names.h"
#include "platform/np_store.h"
#include "platform/np_subscriptions.h"

namespace qel {
namespace {

// The defaults also serve names that were never registered: kind 0 means no storing, and the size
// limit is the general kNpMaxData.
struct Registration {
    uint32_t kind = 0;
    uint32_t maxSize = kNpMaxData;
    uint32_t category = QEL_NP_CATEGORY_DEFAULT;
};

std::mutex g_mutex;
std::map<std::string, Registration>& Registrations() {
    static std::map<std::string, Registration> regs;
    return regs;
}

// Returns a copy, so g_mutex is free again before the slow file work and sends of a publication
// start.
Registration Find(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Registrations().find(name);
    return it != Registrations().end() ? it->second : Registration();
}

// Delivers to one subscriber after another. A queue that cannot be opened or refuses the message
// is logged and skipped, so it neither stops the others nor changes the publisher's result.
void FanOut(const std::string& name, const void* data, uint32_t size) {
    const std::vector<uint8_t> wire = NotificationWire(name, data, size);
    for (const std::string& queue : Subscribers(name)) {
        McHandle s = McOpenSender(queue.c_str());
        if (s == nullptr) {
            KXLOG_WARN("Notification %s: subscriber %s does not answer", name.c_str(),
                       queue.c_str());
            continue;
        }
        const eQelStatus st = McSend(s, kNpServiceName, kCmdNotification,
                                     static_cast<uint32_t>(wire.size()), wire.data());
        if (st != QEL_STATUS_SUCCESS) {
            KXLOG_WARN("Notification %s not delivered to %s (status %d)", name.c_str(),
                       queue.c_str(), st);
        }
        McClose(s);
    }
}

}  // namespace

std::vector<uint8_t> NotificationWire(const std::string& name, const void* data, uint32_t size) {
    NotificationHeader hdr;
    std::memset(&hdr, 0, sizeof(hdr));
    // Copies at most one byte less than the field; with the zeroed header this leaves a
    // terminating NUL, which receivers need to read the name.
    std::memcpy(hdr.name, name.data(), std::min(name.size(), sizeof(hdr.name) - 1));
    std::vector<uint8_t> wire(sizeof(hdr) + size);
    std::memcpy(wire.data(), &hdr, sizeof(hdr));
    // An empty notification may come with a null `data`, which memcpy must not be given; the wire
    // is then the header alone.
    if (size > 0) {
        std::memcpy(wire.data() + sizeof(hdr), data, size);
    }
    return wire;
}

eQelStatus RegisterPublication(const char* name, uint32_t kind, uint32_t maxSize) {
    eQelStatus st = CheckNotificationName(name);
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    if (maxSize > kNpMaxData) {
        return QEL_STATUS_TOO_LARGE;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Registering a name again overwrites its kind and size limit but keeps a category set
    // earlier.
    Registration& r = Registrations()[name];
    r.kind = kind;
    r.maxSize = maxSize;
    return QEL_STATUS_SUCCESS;
}

eQelStatus SetPublicationCategory(const char* name, uint32_t category) {
    if (name == nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Registrations().find(name);
    if (it == Registrations().end()) {
        return QEL_STATUS_NOT_FOUND;
    }
    it->second.category = category;
    return QEL_STATUS_SUCCESS;
}

eQelStatus PublishNotification(const char* source, const char* name, const void* data,
                               uint32_t size) {
    eQelStatus st = CheckNotificationName(name);
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    if (size > 0 && data == nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    const Registration reg = Find(name);
    if (size > reg.maxSize) {
        KXLOG_ERR("Notification %s from %s: %u bytes exceed its %u", name,
                  source != nullptr ? source : "(null)", size, reg.maxSize);
        return QEL_STATUS_TOO_LARGE;
    }
    // Taken before the store and held through the fan-out, so two publishers of one name cannot
    // store in one order and deliver in the other.
    NotificationLock lock(name);
    if (!lock.Held()) {
        return QEL_STATUS_FAILURE;
    }
    if (reg.kind == kStoredRecord || reg.kind == kStoredNotification) {
        st = StoreValue(name, reg.kind, reg.category, data, size);
        if (st != QEL_STATUS_SUCCESS) {
            return st;  // subscribers never see a value that was not kept
        }
    }
    FanOut(name, data, size);
    return QEL_STATUS_SUCCESS;
}

eQelStatus ServeNpRequest(const char* source, uint32_t command, uint32_t length, const void* data) {
    NotificationHeader hdr;
    if (command != kNpCmdPublish || length < sizeof(hdr) || data == nullptr) {
        KXLOG_WARN("%s: request %u of %u bytes from %s refused", kNpServiceName, command, length,
                   source);
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    std::memcpy(&hdr, data, sizeof(hdr));
    // The name is used as a C string below; without a NUL inside the field, reading it would run
    // past the header.
    if (std::memchr(hdr.name, '\0', sizeof(hdr.name)) == nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    const auto* bytes = static_cast<const uint8_t*>(data) + sizeof(hdr);
    // The length check above keeps this subtraction from wrapping: a message of sizeof(hdr) + 8
    // bytes publishes 8, one of exactly sizeof(hdr) an empty value.
    return PublishNotification(source, hdr.name, bytes,
                               static_cast<uint32_t>(length - sizeof(hdr)));
}

}  // namespace qel
