/*
 * Client side of services and sessions over named queues, plus a helper that answers session
 * requests for a service. A service record holds the sender to the peer queue and owns its session
 * records; both kinds sit in registries that turn a numeric handle back into a pointer under
 * g_mutex. A session is created and requested in QelOpenSession, becomes usable when
 * QelGetOpenSessionHandle matches the peer's answer to it, and ends with a close request.
 * AnswerSessionRequest uses neither the registries nor the lock.
 */
#include "platform/qel_service.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kxlog.h"
#include "platform/mc_queue.h"
#include "platform/qel_app_thread.h"

using qel::AppThread;

namespace {

struct Service;

struct Session {
    Service* service = nullptr;
    // Key in g_sessions, and the number the service echoes so that its answer finds this record.
    uint32_t clientSession = 0;
    uint32_t serviceSession = 0;
    // Set once the service has accepted; until then QelSendMsg refuses the session.
    bool opened = false;
};

struct Service {
    uint32_t id = 0;
    const AppThread* owner = nullptr;  // compared only: the thread may be gone
    std::string client;                // the owner's queue name, our source
    std::string name;
    McHandle sender = nullptr;
    // Owned here: closing the service drops each one before the record itself goes.
    std::vector<Session*> sessions;
};

// Handles are numbers that are never given twice (sessions and services
// share the count), so a stale or foreign handle is refused and never reaches
// a newer session.
std::mutex g_mutex;
std::map<uint32_t, Service*> g_services;
std::map<uint32_t, Session*> g_sessions;
uint32_t g_nextId = 1;

// Ids start at 1 because id 0 would become a null handle, which callers take for failure.
void* HandleOf(uint32_t id) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

template <class T>
T* FindLocked(const std::map<uint32_t, T*>& map, void* handle) {
    const uintptr_t id = reinterpret_cast<uintptr_t>(handle);
    // The range check comes before the cast: with 64-bit pointers 0x100000005 would otherwise be
    // cut to 5 and find a foreign entry.
    auto it = id <= UINT32_MAX ? map.find(static_cast<uint32_t>(id)) : map.end();
    return it != map.end() ? it->second : nullptr;
}

qel::SessionWire Wire(uint32_t clientSession, uint32_t serviceSession, int32_t status) {
    qel::SessionWire w;
    w.magic = qel::kSessionMagic;
    w.clientSession = clientSession;
    w.serviceSession = serviceSession;
    w.status = status;
    return w;
}

eQelStatus SendRequest(const Service& s, uint32_t command, const Session& session) {
    const qel::SessionWire w = Wire(session.clientSession, session.serviceSession, 0);
    return McSend(s.sender, s.client.c_str(), command, sizeof(w), &w);
}

// Removes `session` from its service and the registry; g_mutex is held.
void DropLocked(Session* session) {
    // The reference points into the service, so the service must outlive this call; `session` is
    // dangling afterwards.
    auto& list = session->service->sessions;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == session) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    // The key is read from the session, so the erase has to come before the delete.
    g_sessions.erase(session->clientSession);
    delete session;
}

}  // namespace

void* QelOpenService(void* handle, const char* serviceName) {
    AppThread* t = qel::Lookup(handle);
    if (t == nullptr || serviceName == nullptr) {
        return nullptr;
    }
    // Opened before the record is made and before the lock is taken, so a missing queue leaves
    // nothing to undo.
    McHandle sender = McOpenSender(serviceName);
    if (sender == nullptr) {
        KXLOG_ERR("%s: service %s is not there", t->name.c_str(), serviceName);
        return nullptr;
    }
    auto* s = new Service;
    s->owner = t;
    // A copy, so later sends on this service do not need the thread object.
    s->client = t->name;
    s->name = serviceName;
    s->sender = sender;
    std::lock_guard<std::mutex> lock(g_mutex);
    s->id = g_nextId++;
    g_services[s->id] = s;
    return HandleOf(s->id);
}

eQelStatus QelOpenSession(void* service) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Service* s = FindLocked(g_services, service);
    if (s == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    auto* session = new Session;
    session->service = s;
    session->clientSession = g_nextId++;
    s->sessions.push_back(session);
    // Registered before the request goes out, since the answer is matched through g_sessions. The
    // lock stays held over the send, so a quick answer handled on another thread waits until this
    // function is done.
    g_sessions[session->clientSession] = session;
    const eQelStatus st = SendRequest(*s, qel::kCmdSessionOpenRequest, *session);
    if (st != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Session request to %s failed (status %d)", s->name.c_str(), st);
        // No answer will come for a request that was not sent, so the record would stay until the
        // service is closed.
        DropLocked(session);
    }
    return st;
}

void* QelGetOpenSessionHandle(void* handle) {
    AppThread* t = qel::Lookup(handle);
    // `current` is read without a lock, which is why only the thread itself may ask, and only
    // while it handles a message.
    if (t == nullptr || qel::Self() != t || t->current == nullptr) {
        return nullptr;
    }
    const qel::Message& m = *t->current;
    qel::SessionWire w;
    // Command 1 may also be an ordinary message, so the exact size and then the magic decide
    // whether the payload is a SessionWire.
    if (m.command != qel::kCmdSessionOpened || m.data.size() != sizeof(w)) {
        return nullptr;
    }
    std::memcpy(&w, m.data.data(), sizeof(w));
    if (w.magic != qel::kSessionMagic) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_sessions.find(w.clientSession);
    if (it == g_sessions.end()) {
        return nullptr;
    }
    Session* session = it->second;
    const Service* s = session->service;
    // The client session number comes from the message, so it is not enough alone: the session
    // must belong to this thread and the message must come from the service that was asked.
    if (s->owner != t || s->name != m.source) {
        return nullptr;  // another thread's session, or not from its service
    }
    if (w.status != 0) {
        KXLOG_WARN("%s refused the session (status %d)", s->name.c_str(), w.status);
        // The refused record goes at once, as the program never got a handle with which to close
        // it.
        DropLocked(session);
        return nullptr;
    }
    // Kept for the close request, which names both numbers. Asking again during the same message
    // gives the same handle.
    session->serviceSession = w.serviceSession;
    session->opened = true;
    return HandleOf(session->clientSession);
}

eQelStatus QelSendMsg(void* session, uint32_t command, uint32_t length, const void* data) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Session* sn = FindLocked(g_sessions, session);
    if (sn == nullptr || !sn->opened) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    const Service* s = sn->service;
    return McSend(s->sender, s->client.c_str(), command, length, data);
}

eQelStatus QelCloseSession(void* service, void* session) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Service* s = FindLocked(g_services, service);
    Session* sn = FindLocked(g_sessions, session);
    // Both handles may be valid and still not belong together; the session is closed only through
    // its own service.
    if (s == nullptr || sn == nullptr || sn->service != s) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    const eQelStatus st = SendRequest(*s, qel::kCmdSessionCloseRequest, *sn);
    // Dropped even when the request could not be sent, so the handle is invalid whatever status is
    // returned.
    DropLocked(sn);
    return st;
}

eQelStatus QelCloseService(void* handle, void* service) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Service* s = FindLocked(g_services, service);
    if (qel::Lookup(handle) == nullptr || s == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    // Ends because DropLocked takes the last element out on each pass. A failed close request is
    // only logged, so an unreachable peer cannot keep the service open.
    while (!s->sessions.empty()) {
        Session* sn = s->sessions.back();
        const eQelStatus st = SendRequest(*s, qel::kCmdSessionCloseRequest, *sn);
        if (st != QEL_STATUS_SUCCESS) {
            KXLOG_WARN("Close of a session of %s not sent (status %d)", s->name.c_str(), st);
        }
        DropLocked(sn);
    }
    // Last steps, in this order: the close requests above still needed the sender, and the id is
    // read before the record is freed.
    g_services.erase(s->id);
    McClose(s->sender);
    delete s;
    return QEL_STATUS_SUCCESS;
}

namespace qel {

eQelStatus AnswerSessionRequest(const char* serviceName, const char* client, uint32_t command,
                                const void* data, uint32_t length, uint32_t serviceSession) {
    SessionWire w;
    // NOT_FOUND tells the caller that the message is its own to handle.
    if ((command != kCmdSessionOpenRequest && command != kCmdSessionCloseRequest) ||
        length != sizeof(w) || data == nullptr) {
        return QEL_STATUS_NOT_FOUND;
    }
    // Copied out because `data` need not be aligned for the struct.
    std::memcpy(&w, data, sizeof(w));
    if (w.magic != kSessionMagic) {
        return QEL_STATUS_NOT_FOUND;
    }
    McHandle reply = McOpenSender(client);
    if (reply == nullptr) {
        return QEL_STATUS_NOT_FOUND;
    }
    const bool open = command == kCmdSessionOpenRequest;
    // An open request with client session 5, answered with service session 9, gives {magic, 5, 9,
    // 0} as command 1; the later close request carries the 9 itself, and it is echoed as command
    // 3.
    const SessionWire answer = Wire(w.clientSession, open ? serviceSession : w.serviceSession, 0);
    const eQelStatus st = McSend(reply, serviceName, open ? kCmdSessionOpened : kCmdSessionClosed,
                                 sizeof(answer), &answer);
    McClose(reply);
    return st;
}

}  // namespace qel
