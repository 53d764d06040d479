// Notifications and persistence of the framework.
//
// A notification is a named value published by one process and delivered to
// every thread that subscribed to the name, in this or another process. No
// broker runs: a subscription lists the thread's queue in the runtime folder
// and the publisher sends to each listed queue (platform/np_subscriptions.h).
// A delivery reaches the subscribing thread's dispatcher as a message from
// "KX_NPPService"; its handler reads the data with QelGetMsgData and the name
// with QelGetLastNotification. A name subscribed twice on one thread runs both
// handlers for each publication, in subscription order.
//
// The persistence service "KX_NPPService" is part of the platform in every
// process: McOpenSender("KX_NPPService") always succeeds and a publication
// sent through it is handled before the send returns. What a process
// registered as an immediately persisted record, or as a persisted published
// notification, is stored on every publication before the publication returns
// and survives a kill of the process and a restart of the unit
// (platform/np_store.h). A subscriber of a name with a stored value gets that
// value at once as its first delivery.
#pragma once

#include <cstdint>

#include "platform/mc_queue.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_types.h"

// Types of a published notification.
enum : uint32_t {
    QEL_NP_TYPE_PLAIN = 1,      // delivered only
    QEL_NP_TYPE_PERSISTED = 2,  // delivered and stored
};

// Persistence categories. Stored with the value; a reader need not give the
// same category to get it.
enum : uint32_t {
    QEL_NP_CATEGORY_DEFAULT = 1,
    QEL_NP_CATEGORY_FACTORY = 16,
};

// One row of a table of published notifications.
struct _QelNPNotification {
    char name[64];
    uint32_t maxSize;  // largest publication in bytes
    uint32_t type;     // QEL_NP_TYPE_PLAIN or QEL_NP_TYPE_PERSISTED
};

// Subscribes the thread of `handle` to `name`: `handler` runs on that thread
// for every later publication and once at once when a value is stored.
eQelStatus QelSubscribeNotificationWithCallback(void* handle, const char* name,
                                                QelCallbackFn handler);
// Every row in order; the first failure's status (the other rows are still tried).
eQelStatus QelSubscribeNotificationsWithCallback(void* handle,
                                                 const _QelNotificationCallbackHandler* table,
                                                 uint32_t count);

// Registers the notifications this process publishes. An unregistered name is
// published as a plain notification of any size.
eQelStatus QelNPRegisterNotifications(void* handle, const _QelNPNotification* table,
                                      uint32_t count);
// Publishes `size` bytes at `data` under `name` with the thread's name as source.
eQelStatus QelNPPublishNotification(void* handle, const char* name, const void* data,
                                    uint32_t size);
// The same through a sender on "KX_NPPService" (any thread, no handle needed).
// 0 once the value is stored (when it is to be) and sent to every subscriber.
eQelStatus NPPublishNotification(McHandle sender, const char* source, const char* name,
                                 const void* data, uint32_t size);

// Registers `name` as an immediately persisted record of at most `size` bytes
// in the default category. `flags` is accepted and not used.
eQelStatus QelNPRegisterImmediatePersistNotification(void* handle, const char* name, uint32_t size,
                                                     uint32_t flags);
// Sets the category of a name this process registered.
eQelStatus QelNPSetPersistentNotfnType(void* handle, const char* name, uint32_t category);

// Copies the stored value of `name` into `buffer`. 0 only when a value of
// exactly `size` bytes is stored; otherwise the buffer is left as it was
// (QEL_STATUS_NOT_FOUND: no readable value; QEL_STATUS_INVALID_ARGUMENT: a
// value of another size). `source` and `category` are only logged.
eQelStatus NPSynchronousReadPersistentData(const char* source, const char* name, void* buffer,
                                           uint32_t size, uint32_t category);

// Asks for the stored value of `name`; the answer arrives later on the thread
// of `handle` from "KX_NPPService": NPS_GET_PERS_DATA_ACK with the value as
// data, or NPS_GET_PERS_DATA_FAILED_ACK with the name (NUL-terminated) as
// data. In both QelGetLastNotification gives the name.
eQelStatus QelNPReadPersistedData(void* handle, const char* name);

namespace qel {

inline constexpr const char* kNpServiceName = "KX_NPPService";

// Answers of the persistence service.
constexpr uint32_t kNpsGetPersDataAck = 0x18;
constexpr uint32_t kNpsGetPersDataFailedAck = 0x21;

// A publication sent to "KX_NPPService" with McSend: this command, payload a
// NotificationHeader (the name) followed by the data. NPPublishNotification
// builds it.
constexpr uint32_t kNpCmdPublish = 1;

// Largest data of one publication (the delivery carries the header too).
constexpr uint32_t kNpMaxData = kQelMaxPayload - sizeof(NotificationHeader);

}  // namespace qel
