// Inside of the persistence service "KX_NPPService" that every process serves
// itself: the registrations of this process and the publication path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/qel_notify.h"

namespace qel {

// Serves a message sent to "KX_NPPService" (see kNpCmdPublish).
eQelStatus ServeNpRequest(const char* source, uint32_t command, uint32_t length, const void* data);

// Publishes `size` bytes under `name` from `source`: stores the value when the
// name is registered to be stored, then sends it to every subscriber.
eQelStatus PublishNotification(const char* source, const char* name, const void* data,
                               uint32_t size);

// The payload of a delivery: the name's NotificationHeader, then the data.
// `name` has passed CheckNotificationName.
std::vector<uint8_t> NotificationWire(const std::string& name, const void* data, uint32_t size);

// Registration of a name this process publishes; `kind` is 0 (plain),
// kStoredRecord or kStoredNotification.
eQelStatus RegisterPublication(const char* name, uint32_t kind, uint32_t maxSize);
eQelStatus SetPublicationCategory(const char* name, uint32_t category);

}  // namespace qel
