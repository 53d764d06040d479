// Services and sessions of the framework: a client thread opens a service (a
// queue of another process or thread, by name), asks it for a session and
// then sends messages on the session.
//
// Protocol, for the developer of a service peer. All messages are ordinary
// queue messages; SessionWire is their payload where one is named.
//   client -> service  kCmdSessionOpenRequest   source: the client thread's
//                      queue name; SessionWire {magic, clientSession, 0, 0}
//   service -> client  1 (session opened)       to the queue named by that
//                      source, source: the service's name; SessionWire
//                      {magic, clientSession, serviceSession, status 0};
//                      a status other than 0 refuses the session
//   client -> service  any command of the service's own, sent by QelSendMsg
//                      with the client's queue name as source and the
//                      caller's payload unchanged
//   client -> service  kCmdSessionCloseRequest  SessionWire {magic,
//                      clientSession, serviceSession, 0}
//   service -> client  3 (session closed)       SessionWire {magic,
//                      clientSession, serviceSession, 0}; a service may also
//                      close a session on its own with it
// A service tells its clients' sessions apart by their source names; what it
// sends to a client goes to the client's queue from the service's name, which
// the client attached handlers for. qel::AnswerSessionRequest answers both
// requests for a service built on this platform.
#pragma once

#include <cstdint>

#include "platform/qel_types.h"

// Client side. Handles of services and sessions are checked on every call.

// A service handle for the thread of `handle`; null when no queue has the name.
void* QelOpenService(void* handle, const char* serviceName);
// Asks the service for a session. The session is announced by command 1 from
// the service; its handler takes it with QelGetOpenSessionHandle.
eQelStatus QelOpenSession(void* service);
// In the handler of command 1 from a service this thread opened: the session
// that message opened; null for any other message or a refused session.
void* QelGetOpenSessionHandle(void* handle);
// Sends `command` with `length` bytes of `data` on an opened session.
eQelStatus QelSendMsg(void* session, uint32_t command, uint32_t length, const void* data);
// Ends a session (the service answers with 3); the handle is invalid afterwards.
eQelStatus QelCloseSession(void* service, void* session);
// Ends every session of the service and frees the service handle.
eQelStatus QelCloseService(void* handle, void* service);

namespace qel {

constexpr uint32_t kCmdSessionOpenRequest = 0xFFFF0020;
constexpr uint32_t kCmdSessionCloseRequest = 0xFFFF0021;
constexpr uint32_t kCmdSessionOpened = 1;
constexpr uint32_t kCmdSessionClosed = 3;
constexpr uint32_t kSessionMagic = 0x31535351;  // "QSS1" in memory order

#pragma pack(push, 1)
struct SessionWire {
    uint32_t magic;
    uint32_t clientSession;   // chosen by the client, unique in its process
    uint32_t serviceSession;  // chosen by the service (0 in the open request)
    int32_t status;           // 0: opened or closed; otherwise refused
};
#pragma pack(pop)
static_assert(sizeof(SessionWire) == 16, "shared with other processes");

// Service side: when `command` with `data` from `client` is a session request,
// answers it from `serviceName` (1 with `serviceSession` for an open request,
// 3 for a close request) and returns the send's status; QEL_STATUS_NOT_FOUND
// when the message is no session request.
eQelStatus AnswerSessionRequest(const char* serviceName, const char* client, uint32_t command,
                                const void* data, uint32_t length, uint32_t serviceSession);

}  // namespace qel
