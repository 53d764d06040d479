// Basic types of the application framework: status values, handles, the
// callback signature and the entries of handler tables.
#pragma once

#include <cstdint>

#include <boost/function.hpp>

// Status of every framework call and callback: 0 is success. Callbacks of the
// program may return their own values too; the framework only logs them.
typedef int32_t eQelStatus;

enum : int32_t {
    QEL_STATUS_SUCCESS = 0,
    QEL_STATUS_FAILURE = -1,        // general failure of a system call
    QEL_STATUS_INVALID_HANDLE = 2,  // null or unknown handle
    QEL_STATUS_NOT_FOUND = 3,       // no such queue, entry or message
    QEL_STATUS_NO_MESSAGE = 4,      // no message is being handled
    QEL_STATUS_TOO_LARGE = 5,       // payload or name exceeds its limit
    QEL_STATUS_TIMEOUT = 7,         // the peer did not take the message in time
    QEL_STATUS_WRONG_STATE = 8,     // not started, already started, stopping
    QEL_STATUS_INVALID_ARGUMENT = 22,
};

// Limits of a message. A name holds at most kQelMaxNameLength characters.
constexpr uint32_t kQelMaxNameLength = 63;
constexpr uint32_t kQelMaxPayload = 64 * 1024;
constexpr uint32_t kQelMaxNotificationName = 127;

// Handler of a message or notification; gets the handle of the thread it runs on.
typedef boost::function<eQelStatus(void*)> QelCallbackFn;
// Start and stop callbacks of framework threads and the lifecycle callbacks.
typedef eQelStatus (*QelThreadCallback)(void*);

// One row of a callback table: a command id and the handler it calls.
struct _QelProtocolCallbackHandler {
    uint32_t commandId;
    QelCallbackFn handler;
};

// One row of an event table: a command id and the state-machine event it posts.
struct _QelProtocolEvent {
    uint32_t commandId;
    uint32_t eventId;
};

// One row of a notification table: the notification's name and its handler.
struct _QelNotificationCallbackHandler {
    const char* name;
    QelCallbackFn handler;
};
