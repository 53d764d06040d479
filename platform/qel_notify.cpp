/*
 * Connects a program's handlers to named notifications and passes publications and stored values
 * on to the platform's publication and store functions. The first subscription of a thread to a
 * name attaches one handler to its dispatcher, lists the thread's queue for publishers and queues
 * a stored value if there is one; later ones only extend the list that this handler runs. Handlers
 * and answers to read requests reach a thread through its inbox, whereas
 * NPSynchronousReadPersistentData copies the value within the call. The list registry is shared by
 * all threads under g_mutex, and each list has a mutex of its own.
 */
#include "platform/qel_notify.h"

#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/kxlog.h"
#include "platform/np_names.h"
#include "platform/np_service.h"
#include "platform/np_store.h"
#include "platform/np_subscriptions.h"
#include "platform/qel_app_thread.h"

using qel::AppThread;

namespace {

// The handlers one thread subscribed to one name, in subscription order. The
// thread's dispatcher holds the list through the one notification handler it
// attached; this registry only finds it again for a further subscription.
struct HandlerList {
    std::mutex mutex;
    std::vector<QelCallbackFn> handlers;
};

std::mutex g_mutex;
// Weak on purpose: the attached handler owns the list, so an entry expires when that handler is
// released. A later thread object at the same address then finds an expired entry and starts a new
// list instead of inheriting old handlers.
std::map<std::pair<AppThread*, std::string>, std::weak_ptr<HandlerList>> g_lists;

// Runs every handler even after a failure and returns the first non-zero status: results 0, 5, 7
// give 5.
eQelStatus RunAll(const std::shared_ptr<HandlerList>& list, void* h) {
    std::vector<QelCallbackFn> handlers;
    {
        std::lock_guard<std::mutex> lock(list->mutex);
        // The copy lets the handlers run without the mutex. A handler that subscribes to the same
        // name again would otherwise block on it; the one it adds runs from the next delivery on.
        handlers = list->handlers;
    }
    AppThread* t = qel::Lookup(h);
    eQelStatus result = QEL_STATUS_SUCCESS;
    for (size_t i = 0; i < handlers.size(); ++i) {
        // Events posted by one handler are handled before the next one runs. With three handlers
        // this drains twice, before the second and before the third.
        if (i > 0 && t != nullptr) {
            t->DrainMachines();  // as if each subscription had its own delivery
        }
        eQelStatus st = QEL_STATUS_SUCCESS;
        // A handler that throws a std::exception counts as failed with QEL_STATUS_FAILURE, and the
        // handlers after it still get the notification.
        try {
            st = handlers[i](h);
        } catch (const std::exception& e) {
            KXLOG_ERR("Handler of notification %s failed: %s", QelGetLastNotification(h), e.what());
            st = QEL_STATUS_FAILURE;
        }
        if (result == QEL_STATUS_SUCCESS) {
            result = st;
        }
    }
    return result;
}

// Local delivery to the thread behind `t`, behind what its queue holds.
void Deliver(AppThread* t, qel::Message m) {
    // The check and the push happen under one hold of the registry's lock. A thread without an
    // inbox gets nothing, and the message is dropped silently.
    std::lock_guard<std::mutex> lock(qel::RegistryMutex());
    if (t->inbox) {
        t->inbox->Push(std::move(m));
    }
}

}  // namespace

eQelStatus QelSubscribeNotificationWithCallback(void* handle, const char* name,
                                                QelCallbackFn handler) {
    AppThread* t = qel::Lookup(handle);
    if (t == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    eQelStatus st = qel::CheckNotificationName(name);
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    if (!handler) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    bool first = false;
    {
        // Held from the lookup until the handler is in the list, so two simultaneous first
        // subscriptions cannot both attach a handler. The order is g_mutex, then the list's mutex;
        // RunAll takes only the latter.
        std::lock_guard<std::mutex> lock(g_mutex);
        std::weak_ptr<HandlerList>& slot = g_lists[std::make_pair(t, std::string(name))];
        std::shared_ptr<HandlerList> list = slot.lock();
        if (!list) {
            list = std::make_shared<HandlerList>();
            // The lambda's shared pointer keeps the list alive. If attaching fails, the slot has
            // not been set, so the next attempt starts afresh.
            st = qel::AttachNotificationHandler(handle, name,
                                                [list](void* h) { return RunAll(list, h); });
            if (st != QEL_STATUS_SUCCESS) {
                return st;
            }
            slot = list;
            first = true;
        }
        std::lock_guard<std::mutex> listLock(list->mutex);
        list->handlers.push_back(std::move(handler));
    }
    // The thread's queue is already listed for this name, and the attached handler picks up the
    // longer list by itself.
    if (!first) {
        return QEL_STATUS_SUCCESS;
    }
    // Under the name's lock a publication either sees this subscription or
    // stored its value before the value is read here, so none is lost and a
    // stored value never overtakes a newer publication.
    qel::NotificationLock lock(name);
    if (!lock.Held()) {
        return QEL_STATUS_FAILURE;
    }
    st = qel::AddSubscription(name, t->name);
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    qel::StoredValue stored;
    // The stored value is packed like a publication, name header first, and queued rather than
    // handled here, so the handler runs from the dispatcher. The push happens while the name's
    // lock is still held, which keeps it ahead of later publications.
    if (qel::LoadValue(name, &stored)) {
        qel::Message m;
        m.command = qel::kCmdNotification;
        m.source = qel::kNpServiceName;
        m.data = qel::NotificationWire(name, stored.data.data(),
                                       static_cast<uint32_t>(stored.data.size()));
        Deliver(t, std::move(m));
    }
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelSubscribeNotificationsWithCallback(void* handle,
                                                 const _QelNotificationCallbackHandler* table,
                                                 uint32_t count) {
    if (qel::Lookup(handle) == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    if (count > 0 && table == nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    eQelStatus result = QEL_STATUS_SUCCESS;
    // A failed row does not undo the others: if the second of three fails, the first and third
    // stay subscribed and the second's status is returned.
    for (uint32_t i = 0; i < count; ++i) {
        const eQelStatus st =
            QelSubscribeNotificationWithCallback(handle, table[i].name, table[i].handler);
        if (st != QEL_STATUS_SUCCESS) {
            KXLOG_ERR("Subscription of %s failed (status %d)",
                      table[i].name != nullptr ? table[i].name : "(null)", st);
            if (result == QEL_STATUS_SUCCESS) {
                result = st;
            }
        }
    }
    return result;
}

eQelStatus QelNPRegisterNotifications(void* handle, const _QelNPNotification* table,
                                      uint32_t count) {
    if (qel::Lookup(handle) == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    if (count > 0 && table == nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    eQelStatus result = QEL_STATUS_SUCCESS;
    for (uint32_t i = 0; i < count; ++i) {
        const _QelNPNotification& row = table[i];
        eQelStatus st = QEL_STATUS_INVALID_ARGUMENT;
        // The name must end within its 64 bytes, so it has at most 63 characters. A full array
        // without a NUL is refused here, before it is used as a C string.
        if (std::memchr(row.name, '\0', sizeof(row.name)) != nullptr &&
            (row.type == QEL_NP_TYPE_PLAIN || row.type == QEL_NP_TYPE_PERSISTED)) {
            const uint32_t kind = row.type == QEL_NP_TYPE_PERSISTED ? qel::kStoredNotification : 0;
            st = qel::RegisterPublication(row.name, kind, row.maxSize);
        }
        if (st != QEL_STATUS_SUCCESS) {
            // Logs the row's index instead of its name, which may lack the terminator.
            KXLOG_ERR("Registration of published notification %u failed (status %d)", i, st);
            if (result == QEL_STATUS_SUCCESS) {
                result = st;
            }
        }
    }
    return result;
}

// The handle only supplies the source name; the checks of name, data and size are left to
// PublishNotification.
eQelStatus QelNPPublishNotification(void* handle, const char* name, const void* data,
                                    uint32_t size) {
    AppThread* t = qel::Lookup(handle);
    if (t == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    return qel::PublishNotification(t->name.c_str(), name, data, size);
}

eQelStatus NPPublishNotification(McHandle sender, const char* source, const char* name,
                                 const void* data, uint32_t size) {
    if (sender == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    eQelStatus st = qel::CheckNotificationName(name);
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    // kNpMaxData is kQelMaxPayload less the header, so the header and the data built below fit
    // into one payload. Testing this first also means no oversized buffer is built.
    if (size > qel::kNpMaxData) {
        return QEL_STATUS_TOO_LARGE;
    }
    if (size > 0 && data == nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    const std::vector<uint8_t> wire = qel::NotificationWire(name, data, size);
    return McSend(sender, source, qel::kNpCmdPublish, static_cast<uint32_t>(wire.size()),
                  wire.data());
}

eQelStatus QelNPRegisterImmediatePersistNotification(void* handle, const char* name, uint32_t size,
                                                     uint32_t /*flags*/) {
    if (qel::Lookup(handle) == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    return qel::RegisterPublication(name, qel::kStoredRecord, size);
}

eQelStatus QelNPSetPersistentNotfnType(void* handle, const char* name, uint32_t category) {
    if (qel::Lookup(handle) == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    return qel::SetPublicationCategory(name, category);
}

eQelStatus NPSynchronousReadPersistentData(const char* source, const char* name, void* buffer,
                                           uint32_t size, uint32_t category) {
    eQelStatus st = qel::CheckNotificationName(name);
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    // A null buffer is accepted with size 0, and the call then succeeds only if the stored value
    // is empty.
    if (size > 0 && buffer == nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    qel::StoredValue stored;
    if (!qel::LoadValue(name, &stored)) {
        KXLOG_INFO("%s: no stored value of %s (category %u)", source != nullptr ? source : "", name,
                   category);
        return QEL_STATUS_NOT_FOUND;
    }
    // The size must match exactly: a stored value of 12 bytes read with size 16 is refused and
    // nothing is copied.
    if (stored.data.size() != size) {
        KXLOG_WARN("%s: stored value of %s holds %zu bytes, %u asked for",
                   source != nullptr ? source : "", name, stored.data.size(), size);
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    if (size > 0) {
        std::memcpy(buffer, stored.data.data(), size);
    }
    return QEL_STATUS_SUCCESS;
}

// A missing value is no error of this call: success means that an answer, positive or negative,
// was handed to the thread's inbox.
eQelStatus QelNPReadPersistedData(void* handle, const char* name) {
    AppThread* t = qel::Lookup(handle);
    if (t == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    eQelStatus st = qel::CheckNotificationName(name);
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    qel::StoredValue stored;
    qel::Message m;
    m.source = qel::kNpServiceName;
    // The name travels in its own field because the data is the bare value, without the name
    // header that a publication carries.
    m.notification = name;
    if (qel::LoadValue(name, &stored)) {
        m.command = qel::kNpsGetPersDataAck;
        m.data = std::move(stored.data);
    } else {
        m.command = qel::kNpsGetPersDataFailedAck;
        // The added 1 takes in the terminator: a name of 3 characters gives 4 bytes of data.
        m.data.assign(name, name + std::strlen(name) + 1);
    }
    Deliver(t, std::move(m));
    return QEL_STATUS_SUCCESS;
}
