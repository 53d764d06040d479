/*
 * Resolves the opaque handle of a framework thread through Lookup and works on the AppThread
 * behind it. The attach calls fill its handler tables, the message calls read the message in
 * current, and the defer calls move messages between the deferred and redispatch queues. Calls
 * that touch the message or the defer queue answer only on the thread itself, which is checked
 * against Self(); the calls for tables, names, specific data and the state machine accept other
 * callers. A message has to be read or deferred while its handler runs.
 */
#include "platform/qel_dispatcher.h"

#include <cstring>

#include "platform/kxlog.h"
#include "platform/qel_app_thread.h"

using qel::AppThread;
using qel::Lookup;

namespace {

// The thread behind `handle` when the caller runs on it (the message and
// defer calls touch state that only the thread itself may touch).
AppThread* OwnThread(void* handle, eQelStatus* st) {
    AppThread* t = Lookup(handle);
    if (t == nullptr) {
        *st = QEL_STATUS_INVALID_HANDLE;
        return nullptr;
    }
    if (qel::Self() != t) {
        KXLOG_ERR("%s: called from another thread", t->name.c_str());
        *st = QEL_STATUS_WRONG_STATE;
        return nullptr;
    }
    *st = QEL_STATUS_SUCCESS;
    return t;
}

// The quiet counterpart of OwnThread: an unknown handle, a foreign caller and no message all give
// null, without a log line.
const qel::Message* Current(void* handle) {
    AppThread* t = Lookup(handle);
    return (t != nullptr && qel::Self() == t) ? t->current : nullptr;
}

}  // namespace

namespace {

// Attaches the rows of a callback or event table; `fill` turns a row into its entry.
template <typename Row, typename Fill>
eQelStatus AttachRows(void* handle, const char* source, const Row* table, uint32_t count,
                      Fill fill) {
    AppThread* t = Lookup(handle);
    if (t == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    // Name and table are checked before the first row, so a refused call attaches nothing. A null
    // table with count 0 succeeds and does nothing.
    eQelStatus st = qel::CheckName(source);
    if (st != QEL_STATUS_SUCCESS || (count > 0 && table == nullptr)) {
        return st != QEL_STATUS_SUCCESS ? st : QEL_STATUS_INVALID_ARGUMENT;
    }
    for (uint32_t i = 0; i < count; ++i) {
        auto e = std::make_shared<qel::TableEntry>();
        fill(table[i], *e);
        t->Attach(source, table[i].commandId, std::move(e));
    }
    return QEL_STATUS_SUCCESS;
}

}  // namespace

eQelStatus QelAttachCallbacksToDispatcher(void* handle, const char* source,
                                          const _QelProtocolCallbackHandler* table, uint32_t count,
                                          uint32_t /*flags*/) {
    return AttachRows(handle, source, table, count,
                      [](const _QelProtocolCallbackHandler& row, qel::TableEntry& e) {
                          // Copied, so the caller's table need not outlive the call; the
                          // single-callback variant passes a row on its own stack.
                          e.handler = row.handler;
                      });
}

eQelStatus QelAttachCallbackToDispatcher(void* handle, const char* source, uint32_t command,
                                         QelCallbackFn handler) {
    _QelProtocolCallbackHandler row = {command, std::move(handler)};
    return QelAttachCallbacksToDispatcher(handle, source, &row, 1);
}

eQelStatus QelAttachHSMEventsToDispatcher(void* handle, const char* source,
                                          const _QelProtocolEvent* table, uint32_t count,
                                          uint32_t /*flags*/) {
    return AttachRows(handle, source, table, count,
                      [](const _QelProtocolEvent& row, qel::TableEntry& e) {
                          e.isEvent = true;
                          e.eventId = row.eventId;
                      });
}

eQelStatus QelDetachCallbackFromDispatcher(void* handle, const char* source, uint32_t command) {
    AppThread* t = Lookup(handle);
    if (t == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    if (source == nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    return t->Detach(source, command) ? QEL_STATUS_SUCCESS : QEL_STATUS_NOT_FOUND;
}

eQelStatus QelDetachServiceFromDispatcher(void* handle, const char* name) {
    AppThread* t = Lookup(handle);
    if (t == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    if (name == nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    if (t->name != name) {
        return QEL_STATUS_NOT_FOUND;
    }
    t->DetachAll();
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelGetMsgData(void* handle, void* buffer, uint32_t maxLength) {
    eQelStatus st;
    AppThread* t = OwnThread(handle, &st);
    if (t == nullptr) {
        return st;
    }
    if (t->current == nullptr) {
        return QEL_STATUS_NO_MESSAGE;
    }
    const std::vector<uint8_t>& d = t->current->data;
    // For a payload of 100 bytes, maxLength 0 or 200 copies 100 and maxLength 40 copies 40. A cut
    // copy still reports success, so callers compare with QelGetMsgLength.
    const size_t n = (maxLength == 0 || d.size() < maxLength) ? d.size() : maxLength;
    // Tested before the buffer, so an empty payload may come with a null buffer.
    if (n == 0) {
        return QEL_STATUS_SUCCESS;
    }
    if (buffer == nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    std::memcpy(buffer, d.data(), n);
    return QEL_STATUS_SUCCESS;
}

// 0 stands for an empty payload as well as for no message; QelGetMsgSrc tells them apart, being
// null only without one.
uint32_t QelGetMsgLength(void* handle) {
    const qel::Message* m = Current(handle);
    return m != nullptr ? static_cast<uint32_t>(m->data.size()) : 0;
}

uint32_t QelGetMsgCommand(void* handle) {
    const qel::Message* m = Current(handle);
    return m != nullptr ? m->command : 0;
}

// The pointer refers to the current message itself; copy the text if it is needed after the
// handler returns.
const char* QelGetMsgSrc(void* handle) {
    const qel::Message* m = Current(handle);
    return m != nullptr ? m->source.c_str() : nullptr;
}

const char* QelGetLastNotification(void* handle) {
    AppThread* t = Lookup(handle);
    if (t == nullptr || qel::Self() != t || t->currentNotification.empty()) {
        return nullptr;
    }
    return t->currentNotification.c_str();
}

eQelStatus QelDeferMessage(void* handle) {
    eQelStatus st;
    AppThread* t = OwnThread(handle, &st);
    if (t == nullptr) {
        return st;
    }
    // Internal messages, such as a thread's start and stop, cannot be parked.
    if (t->currentRaw == nullptr || t->currentRaw->internal) {
        return QEL_STATUS_NO_MESSAGE;
    }
    // A copy is parked, so the running handler can go on reading its message; a second call parks
    // a second copy.
    t->deferred.push_back(*t->currentRaw);
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelRetrieveDeferMessage(void* handle) {
    eQelStatus st;
    AppThread* t = OwnThread(handle, &st);
    if (t == nullptr) {
        return st;
    }
    if (t->deferred.empty()) {
        return QEL_STATUS_NOT_FOUND;
    }
    // The message only changes queues here and its handler runs later. A handler can thus loop
    // until QEL_STATUS_NOT_FOUND to release the parked messages, oldest first, and the loop ends
    // even if they are deferred again.
    t->redispatch.push_back(std::move(t->deferred.front()));
    t->deferred.pop_front();
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelClearDeferMessages(void* handle) {
    eQelStatus st;
    AppThread* t = OwnThread(handle, &st);
    if (t == nullptr) {
        return st;
    }
    // Messages already moved to redispatch are not dropped.
    t->deferred.clear();
    return QEL_STATUS_SUCCESS;
}

bool QelIsDeferQueueEmpty(void* handle) {
    // Also true for an unknown handle or a foreign caller, where the count is 0.
    return QelGetDeferQueueCnt(handle) == 0;
}

uint32_t QelGetDeferQueueCnt(void* handle) {
    eQelStatus st;
    AppThread* t = OwnThread(handle, &st);
    return t != nullptr ? static_cast<uint32_t>(t->deferred.size()) : 0;
}

const char* QelGetAppName(void* handle) {
    AppThread* t = Lookup(handle);
    return t != nullptr ? t->name.c_str() : nullptr;
}

void* QelGetThreadSpecificData(void* handle) {
    AppThread* t = Lookup(handle);
    return t != nullptr ? t->specificData.load() : nullptr;
}

eQelStatus QelSetThreadSpecificData(void* handle, void* data) {
    AppThread* t = Lookup(handle);
    if (t == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    t->specificData.store(data);
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelSetStateMachine(void* handle, CQelHSM* machine) {
    AppThread* t = Lookup(handle);
    if (t == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    t->machine.store(machine);
    return QEL_STATUS_SUCCESS;
}

CQelHSM* QelGetStateMachine(void* handle) {
    AppThread* t = Lookup(handle);
    return t != nullptr ? t->machine.load() : nullptr;
}

namespace qel {

eQelStatus AttachNotificationHandler(void* handle, const char* name, QelCallbackFn handler) {
    AppThread* t = Lookup(handle);
    if (t == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    if (name == nullptr || name[0] == '\0') {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    // The name has to fit NotificationHeader with its closing zero: the field has 128 bytes, so
    // 127 characters pass and 128 do not.
    if (std::strlen(name) > kQelMaxNotificationName) {
        return QEL_STATUS_TOO_LARGE;
    }
    t->AttachNotification(name, std::move(handler));
    return QEL_STATUS_SUCCESS;
}

eQelStatus DetachNotificationHandler(void* handle, const char* name) {
    AppThread* t = Lookup(handle);
    if (t == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    // An empty name passes here and ends as not found, since attaching refuses one.
    if (name == nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    return t->DetachNotification(name) ? QEL_STATUS_SUCCESS : QEL_STATUS_NOT_FOUND;
}

}  // namespace qel
