// Child threads of the framework: each has its own queue and dispatcher.
#include <pthread.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/kxlog.h"
#include "platform/qel_app_thread.h"
#include "platform/qel_dispatcher.h"
#include "platform/unit_time.h"

using qel::AppThread;
using qel::Lookup;

namespace {

// How long a stop waits for the thread to end its current work.
constexpr uint64_t kStopWaitMs = 2000;

// The payload is copied, so the caller's buffer need not outlive the call; with size 0 the pointer
// is not read and may be null. The internal flag also makes QelDeferMessage refuse the message.
qel::Message InternalMessage(uint32_t command, const std::string& source, uint32_t size,
                             const void* data) {
    qel::Message m;
    m.command = command;
    m.source = source;
    m.internal = true;
    if (size > 0) {
        const auto* p = static_cast<const uint8_t*>(data);
        m.data.assign(p, p + size);
    }
    return m;
}

void ChildMain(AppThread* t, qel::Message start) {
    // Comes before the start callback, because the message and defer calls compare Self() with the
    // handle and would refuse onStart otherwise.
    qel::SetSelf(t);
    // The system's thread name is limited to 15 characters; the queue keeps the full name.
    const std::string shortName = t->name.substr(0, 15);
    pthread_setname_np(pthread_self(), shortName.c_str());
    eQelStatus st = t->RunCallback(t->onStart, start);
    if (st != QEL_STATUS_SUCCESS) {
        KXLOG_INFO("%s: start callback returned %d", t->name.c_str(), st);
    }
    t->Loop();
    qel::SetSelf(nullptr);
    bool selfDelete;
    std::unique_ptr<qel::Inbox> closing;  // senders fail at once from now on
    {
        std::lock_guard<std::mutex> lock(qel::RegistryMutex());
        // Setting finished and taking the inbox under one lock lets whoever sees finished false
        // under that lock still push to the inbox.
        t->finished = true;
        selfDelete = t->orphaned;
        closing = std::move(t->inbox);
    }
    closing.reset();
    qel::FinishedCv().notify_all();
    // Exactly one side frees the thread: orphaned is set only while finished is false, so either
    // it was seen above and the thread deletes itself, or QelDestroyChildThread finds finished set
    // and joins.
    if (selfDelete) {
        qel::Unregister(t);
        delete t;
    }
}

// A payload of exactly kQelMaxPayload passes. Null data is accepted with size 0 but refused with
// size 8, for example.
eQelStatus CheckData(uint32_t size, const void* data) {
    if (size > kQelMaxPayload) {
        return QEL_STATUS_TOO_LARGE;
    }
    return (size > 0 && data == nullptr) ? QEL_STATUS_INVALID_ARGUMENT : QEL_STATUS_SUCCESS;
}

}  // namespace

// The parent handle is only checked, not stored, and nothing runs yet: onStart waits for
// QelStartChildThread.
void* QelCreateChildThread(void* handle, const char* name, QelThreadCallback onStart,
                           QelThreadCallback onStop) {
    if (Lookup(handle) == nullptr) {
        KXLOG_ERR("Child thread %s: invalid parent handle", name != nullptr ? name : "(null)");
        return nullptr;
    }
    eQelStatus st = QEL_STATUS_SUCCESS;
    std::unique_ptr<qel::Inbox> inbox = qel::Inbox::Open(name, &st);
    if (!inbox) {
        KXLOG_ERR("Child thread %s: queue cannot be opened (status %d)",
                  name != nullptr ? name : "(null)", st);
        return nullptr;
    }
    auto* t = new AppThread(name, std::move(inbox), false);
    t->onStart = onStart;
    t->onStop = onStop;
    qel::Register(t);
    return t;
}

eQelStatus QelStartChildThread(void* handle, void* thread, uint32_t size, const void* data) {
    AppThread* parent = Lookup(handle);
    AppThread* t = Lookup(thread);
    if (parent == nullptr || t == nullptr || t->isMain) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    eQelStatus st = CheckData(size, data);
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    qel::Message start = InternalMessage(qel::kCmdThreadStart, parent->name, size, data);
    // The lock spans the check and the creation, so two starts cannot both pass, and the new
    // thread cannot set finished before started is true. ChildMain does not clear started, so a
    // thread that has ended is refused too.
    std::lock_guard<std::mutex> lock(qel::RegistryMutex());
    if (t->started) {
        return QEL_STATUS_WRONG_STATE;
    }
    try {
        // If std::thread throws, started stays false and the call can be repeated.
        t->worker = std::thread(ChildMain, t, std::move(start));
    } catch (const std::system_error& e) {
        KXLOG_ERR("Child thread %s cannot run: %s", t->name.c_str(), e.what());
        return QEL_STATUS_FAILURE;
    }
    t->started = true;
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelStopChildThread(void* handle, void* thread, uint32_t size, const void* data) {
    AppThread* parent = Lookup(handle);
    AppThread* t = Lookup(thread);
    if (parent == nullptr || t == nullptr || t->isMain) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    eQelStatus st = CheckData(size, data);
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    std::unique_lock<std::mutex> lock(qel::RegistryMutex());
    if (!t->started || t->finished) {
        return QEL_STATUS_SUCCESS;
    }
    t->inbox->Push(InternalMessage(qel::kCmdThreadStop, parent->name, size, data));
    // finished is set only after the loop returns, so a thread waiting for itself would just run
    // into the deadline.
    if (qel::Self() == t) {
        return QEL_STATUS_SUCCESS;  // ends after the current handler
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(qel::ScaledMs(kStopWaitMs));
    // The condition variable is shared by the child threads, hence the test of this thread's own
    // flag. On timeout the thread is not forced to end and may still finish later.
    if (!qel::FinishedCv().wait_until(lock, deadline, [t] { return t->finished; })) {
        KXLOG_ERR("Child thread %s did not stop", t->name.c_str());
        return QEL_STATUS_TIMEOUT;
    }
    return QEL_STATUS_SUCCESS;
}

namespace qel {

// The stop messages go out before the wait, so the children wind down side by side: three blocked
// children cost one kStopWaitMs of 2000 ms before scaling, not 6000.
void StopChildThreads(AppThread* parent, const std::vector<AppThread*>& children) {
    std::unique_lock<std::mutex> lock(RegistryMutex());
    std::vector<AppThread*> stopping;
    for (AppThread* t : children) {
        if (t->started && !t->finished && t != Self()) {
            t->inbox->Push(InternalMessage(kCmdThreadStop, parent->name, 0, nullptr));
            stopping.push_back(t);
        }
    }
    // One wait for all: a child blocked in its own start callback must not make
    // every later one wait as long again.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ScaledMs(kStopWaitMs));
    FinishedCv().wait_until(lock, deadline, [&stopping] {
        for (const AppThread* t : stopping) {
            if (!t->finished) {
                return false;
            }
        }
        return true;
    });
    for (const AppThread* t : stopping) {
        if (!t->finished) {
            KXLOG_ERR("Child thread %s did not stop", t->name.c_str());
        }
    }
}

}  // namespace qel

eQelStatus QelDestroyChildThread(void* handle, void* thread) {
    AppThread* t = Lookup(thread);
    if (Lookup(handle) == nullptr || t == nullptr || t->isMain) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    {
        std::lock_guard<std::mutex> lock(qel::RegistryMutex());
        if (t->orphaned) {
            return QEL_STATUS_SUCCESS;  // destroyed already; its end frees it
        }
        if (t->started && !t->finished) {
            // Still busy (or destroyed from itself): it frees itself when it ends.
            t->inbox->Push(InternalMessage(qel::kCmdThreadStop, t->name, 0, nullptr));
            t->orphaned = true;
            // ChildMain will delete the AppThread on this very worker, and destroying a
            // std::thread that is still joinable ends the process.
            t->worker.detach();
            return QEL_STATUS_SUCCESS;
        }
    }
    // finished is set before ChildMain returns, so the join waits for its last steps before the
    // object goes. A thread never started has nothing to join.
    if (t->worker.joinable()) {
        t->worker.join();
    }
    qel::Unregister(t);
    delete t;
    return QEL_STATUS_SUCCESS;
}
