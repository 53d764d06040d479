// The dispatcher of a framework thread and the calls that work on it: handler
// tables, the message being handled, deferred messages and child threads.
// Every thread of the framework takes one message at a time from its queue
// (named like the thread) and looks it up by (source name, command id) in the
// tables attached to it; an unknown message is logged and dropped.
#pragma once

#include <cstdint>

#include "platform/qel_types.h"

class CQelHSM;

// Handler tables. Tables attached for the same source merge; a later entry
// for the same (source, command) replaces the earlier one. `flags` is unused.
eQelStatus QelAttachCallbacksToDispatcher(void* handle, const char* source,
                                          const _QelProtocolCallbackHandler* table, uint32_t count,
                                          uint32_t flags = 0);
eQelStatus QelAttachCallbackToDispatcher(void* handle, const char* source, uint32_t command,
                                         QelCallbackFn handler);
// An event entry posts its event (a CEventData with the entry's id) to the
// thread's state machine; the message stays readable while it is handled.
eQelStatus QelAttachHSMEventsToDispatcher(void* handle, const char* source,
                                          const _QelProtocolEvent* table, uint32_t count,
                                          uint32_t flags = 0);
eQelStatus QelDetachCallbackFromDispatcher(void* handle, const char* source, uint32_t command);
// Detaches every table of the thread; `name` must be the thread's name.
eQelStatus QelDetachServiceFromDispatcher(void* handle, const char* name);

// The message being handled on the thread of `handle`. QelGetMsgData copies at
// most `maxLength` bytes (0: the whole payload, the caller's buffer must hold
// QelGetMsgLength bytes); an empty payload copies nothing and succeeds.
eQelStatus QelGetMsgData(void* handle, void* buffer, uint32_t maxLength);
uint32_t QelGetMsgLength(void* handle);
const char* QelGetMsgSrc(void* handle);  // null when no message is handled
// Command id of the message being handled (0 when none is); a handler bound to
// several ids tells them apart by it.
uint32_t QelGetMsgCommand(void* handle);
// Name of the notification being handled (null when the message is none).
const char* QelGetLastNotification(void* handle);

// Deferred messages of a thread. QelRetrieveDeferMessage hands the oldest
// parked message back for dispatch right after the current handler.
eQelStatus QelDeferMessage(void* handle);
eQelStatus QelRetrieveDeferMessage(void* handle);
eQelStatus QelClearDeferMessages(void* handle);
bool QelIsDeferQueueEmpty(void* handle);
uint32_t QelGetDeferQueueCnt(void* handle);

// Name of the thread (its queue's name); null for an unknown handle.
const char* QelGetAppName(void* handle);
void* QelGetThreadSpecificData(void* handle);
eQelStatus QelSetThreadSpecificData(void* handle, void* data);

// The state machine whose events the thread's event tables post.
eQelStatus QelSetStateMachine(void* handle, CQelHSM* machine);
CQelHSM* QelGetStateMachine(void* handle);

// Child threads. Creation opens the thread's queue under `name`, so messages
// sent before the start wait for it; null when the name cannot be taken.
void* QelCreateChildThread(void* handle, const char* name, QelThreadCallback onStart,
                           QelThreadCallback onStop);
// Starts the thread: `onStart` runs on it with a copy of the `size` bytes at
// `data` as its current message, then the thread dispatches its queue.
eQelStatus QelStartChildThread(void* handle, void* thread, uint32_t size, const void* data);
// Lets the thread finish what is queued, runs `onStop` with the given data as
// the current message and ends the thread; waits for its end unless called on it.
eQelStatus QelStopChildThread(void* handle, void* thread, uint32_t size, const void* data);
// Frees a thread (stopped or never started) and removes its queue.
eQelStatus QelDestroyChildThread(void* handle, void* thread);

namespace qel {

// Options of the dispatcher run.
struct DispatcherOptions {
    // SIGTERM and SIGINT end the run, SIGUSR1 calls the debug-dump callback.
    bool handleSignals = true;
};

struct ProgramCallbacks;

// Runs the dispatcher of the process's main thread under `name` until
// RequestExit; see QelDispatcherWithArguments in platform/qel_lifecycle.h.
eQelStatus RunDispatcher(const char* name, const ProgramCallbacks& callbacks,
                         const DispatcherOptions& options);
// Ends the run of the main dispatcher behind `handle` after the queued messages.
eQelStatus RequestExit(void* handle);
// Calls the debug-dump callback on the main dispatcher's thread.
eQelStatus RequestDebugDump(void* handle);

// Notifications reach a thread as a message with this command whose payload
// is a NotificationHeader followed by the notification's data; the handler
// attached for the name runs with that data as the message and the name
// readable through QelGetLastNotification.
constexpr uint32_t kCmdNotification = 0xFFFF0010;

#pragma pack(push, 1)
struct NotificationHeader {
    char name[kQelMaxNotificationName + 1];
};
#pragma pack(pop)
static_assert(sizeof(NotificationHeader) == 128, "shared with other processes");

eQelStatus AttachNotificationHandler(void* handle, const char* name, QelCallbackFn handler);
eQelStatus DetachNotificationHandler(void* handle, const char* name);

}  // namespace qel
