/*
 * Runs the message loop of a framework thread and keeps the registry that tells live thread
 * handles from dead ones. Loop takes a message, Handle finds its handler by source and command or
 * by notification name, and Invoke runs it and then the state machines left pending. The handler
 * tables have a mutex of their own and may be changed from other threads, while the current
 * message and the pending machines belong to the thread itself. RegistryMutex guards the list of
 * threads.
 */
#include "platform/qel_app_thread.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <boost/make_shared.hpp>

#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_hsm.h"

namespace qel {
namespace {

// The registry, its lock and its condition outlive every thread: a destroyed
// thread that still runs (orphaned, detached) may end during the process's exit,
// after the exit-time destructors would have run.
std::vector<AppThread*>& Registry() {
    static auto* threads = new std::vector<AppThread*>();
    return *threads;
}

thread_local AppThread* t_self = nullptr;

}  // namespace

std::mutex& RegistryMutex() {
    static auto* m = new std::mutex();
    return *m;
}

std::condition_variable& FinishedCv() {
    static auto* cv = new std::condition_variable();
    return *cv;
}

void Register(AppThread* t) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().push_back(t);
}

// A thread that is not registered is ignored, since the erased range is then empty.
void Unregister(AppThread* t) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto& r = Registry();
    r.erase(std::remove(r.begin(), r.end(), t), r.end());
}

AppThread* Lookup(void* handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (AppThread* t : Registry()) {
        // Compares the pointer without dereferencing it, so a handle to a thread that is already
        // deleted can be asked about.
        if (t == handle) {
            return t;
        }
    }
    return nullptr;
}

AppThread* Self() {
    return t_self;
}
void SetSelf(AppThread* t) {
    t_self = t;
}

std::vector<AppThread*> Children() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    std::vector<AppThread*> out;
    for (AppThread* t : Registry()) {
        // A destroyed thread that is still running belongs to nobody: it frees itself.
        if (!t->isMain && !t->orphaned) {
            out.push_back(t);
        }
    }
    return out;
}

void ForgetMachine(void* handle, CQelHSM* machine) {
    AppThread* t = Lookup(handle);
    if (t == nullptr) {
        return;
    }
    CQelHSM* expected = machine;
    // Clears the slot only if it still holds this machine; one that has been set in its place
    // stays.
    t->machine.compare_exchange_strong(expected, nullptr);
    // pendingMachines has no lock, so it is touched only when the caller is that thread. There the
    // entry must go, or DrainMachines would call a deleted machine.
    if (Self() == t) {
        auto& p = t->pendingMachines;
        p.erase(std::remove(p.begin(), p.end(), machine), p.end());
    }
}

AppThread::AppThread(std::string n, std::unique_ptr<Inbox> in, bool main)
    : name(std::move(n)), isMain(main), inbox(std::move(in)) {}

void AppThread::Attach(const std::string& source, uint32_t command,
                       std::shared_ptr<const TableEntry> e) {
    std::lock_guard<std::mutex> lock(tableMutex_);
    // operator[] creates an empty slot for a new key, so a filled one means that an earlier
    // handler is being replaced.
    auto& slot = table_[std::make_pair(source, command)];
    if (slot) {
        KXLOG_WARN("%s: handler of command %u from %s replaced", name.c_str(), command,
                   source.c_str());
    }
    slot = std::move(e);
}

bool AppThread::Detach(const std::string& source, uint32_t command) {
    std::lock_guard<std::mutex> lock(tableMutex_);
    return table_.erase(std::make_pair(source, command)) != 0;
}

void AppThread::DetachAll() {
    std::lock_guard<std::mutex> lock(tableMutex_);
    table_.clear();
    notifications_.clear();
}

// Returns shared ownership and releases the lock before the handler runs. A handler can therefore
// detach or replace itself without deadlocking on tableMutex_, and its entry lives until the call
// ends.
std::shared_ptr<const TableEntry> AppThread::Find(const std::string& source, uint32_t command) {
    std::lock_guard<std::mutex> lock(tableMutex_);
    auto it = table_.find(std::make_pair(source, command));
    return it != table_.end() ? it->second : nullptr;
}

// Unlike Attach, replaces an earlier handler of the same notification without a log line.
void AppThread::AttachNotification(const std::string& n, QelCallbackFn fn) {
    std::lock_guard<std::mutex> lock(tableMutex_);
    notifications_[n] = std::make_shared<const QelCallbackFn>(std::move(fn));
}

bool AppThread::DetachNotification(const std::string& n) {
    std::lock_guard<std::mutex> lock(tableMutex_);
    return notifications_.erase(n) != 0;
}

std::shared_ptr<const QelCallbackFn> AppThread::FindNotification(const std::string& n) {
    std::lock_guard<std::mutex> lock(tableMutex_);
    auto it = notifications_.find(n);
    return it != notifications_.end() ? it->second : nullptr;
}

template <class F>
eQelStatus AppThread::Invoke(const Message& view, const Message& raw, F&& fn) {
    current = &view;
    currentRaw = &raw;
    handling = true;
    eQelStatus st = QEL_STATUS_SUCCESS;
    try {
        st = fn();
        DrainMachines();
    } catch (const std::exception& e) {
        KXLOG_ERR("%s: handler of command %u from %s failed: %s", name.c_str(), view.command,
                  view.source.c_str(), e.what());
        st = QEL_STATUS_FAILURE;
    } catch (...) {
        KXLOG_ERR("%s: handler of command %u from %s failed", name.c_str(), view.command,
                  view.source.c_str());
        st = QEL_STATUS_FAILURE;
    }
    // Events the failed handler left behind still run before the next message.
    try {
        // Does nothing after a successful run, whose drain has already emptied the list. After an
        // exception it continues with the machines still waiting; if one of those throws too, the
        // rest are dropped so that they do not run under the next message.
        DrainMachines();
    } catch (...) {
        KXLOG_ERR("%s: state machine failed on command %u", name.c_str(), view.command);
        pendingMachines.clear();
    }
    handling = false;
    // Both pointers refer to objects of the callers, in HandleNotification even to a local one, so
    // they must not outlive this call.
    current = nullptr;
    currentRaw = nullptr;
    currentNotification.clear();
    return st;
}

// Takes the first entry anew each round instead of iterating, because processing a machine may add
// entries or, through ForgetMachine, remove them. The entry is erased before the call, so a
// machine that throws is not run again by the second drain in Invoke.
void AppThread::DrainMachines() {
    while (!pendingMachines.empty()) {
        CQelHSM* m = pendingMachines.front();
        pendingMachines.erase(pendingMachines.begin());
        m->QelProcessPostedEvents();
    }
}

// A callback that was not set counts as success, so callers need no null check.
eQelStatus AppThread::RunCallback(QelThreadCallback fn, const Message& m) {
    if (fn == nullptr) {
        return QEL_STATUS_SUCCESS;
    }
    return Invoke(m, m, [&] { return fn(this); });
}

void AppThread::Handle(const Message& m) {
    if (m.command == kCmdNotification) {
        HandleNotification(m);
        return;
    }
    std::shared_ptr<const TableEntry> e = Find(m.source, m.command);
    if (!e) {
        KXLOG_WARN("%s: no handler for command %u from %s, message dropped", name.c_str(),
                   m.command, m.source.c_str());
        return;
    }
    // Set before Invoke, which clears it again when the handler is done.
    currentNotification = m.notification;
    eQelStatus st = Invoke(m, m, [&]() -> eQelStatus {
        if (!e->isEvent) {
            return e->handler ? e->handler(this) : QEL_STATUS_SUCCESS;
        }
        // Read once into a local, so the null check and the call use the same pointer even if the
        // slot changes in between.
        CQelHSM* hsm = machine.load();
        if (hsm == nullptr) {
            KXLOG_WARN("%s: no state machine for event %u of command %u", name.c_str(), e->eventId,
                       m.command);
            return QEL_STATUS_WRONG_STATE;
        }
        // The handler's status is that of posting the event; what the machine does with it later
        // does not show here.
        return hsm->QelPostEvent(boost::make_shared<CEventData>(e->eventId));
    });
    if (st != QEL_STATUS_SUCCESS) {
        KXLOG_INFO("%s: handler of command %u from %s returned %d", name.c_str(), m.command,
                   m.source.c_str(), st);
    }
}

void AppThread::HandleNotification(const Message& m) {
    NotificationHeader hdr;
    // The payload must hold at least a whole header; exactly that size is a notification with
    // empty data.
    if (m.data.size() < sizeof(hdr)) {
        KXLOG_WARN("%s: malformed notification from %s dropped", name.c_str(), m.source.c_str());
        return;
    }
    std::memcpy(&hdr, m.data.data(), sizeof(hdr));
    // The header comes from another process, so the name is terminated here before it is used as a
    // string.
    hdr.name[sizeof(hdr.name) - 1] = '\0';
    std::shared_ptr<const QelCallbackFn> fn = FindNotification(hdr.name);
    if (!fn || !*fn) {
        KXLOG_WARN("%s: notification %s has no handler, dropped", name.c_str(), hdr.name);
        return;
    }
    // The handler sees the data without the header, while Invoke also gets the untouched message:
    // a deferred one must still carry its header to be parsed here again.
    Message view;
    view.command = m.command;
    view.source = m.source;
    view.data.assign(m.data.begin() + sizeof(hdr), m.data.end());
    currentNotification = hdr.name;
    eQelStatus st = Invoke(view, m, [&] { return (*fn)(this); });
    if (st != QEL_STATUS_SUCCESS) {
        KXLOG_INFO("%s: handler of notification %s returned %d", name.c_str(), hdr.name, st);
    }
}

void AppThread::Loop() {
    for (;;) {
        Message m;
        // Messages waiting for redispatch go before new ones from the inbox, so earlier messages
        // are not overtaken. It also keeps Pop from being called while there is still work at
        // hand.
        if (!redispatch.empty()) {
            m = std::move(redispatch.front());
            redispatch.pop_front();
        } else {
            m = inbox->Pop();
        }
        // The flag decides, not the number: a peer that sends the value of kCmdExit ends up in
        // Handle as an ordinary command and cannot stop the thread.
        if (!m.internal) {
            Handle(m);
            continue;
        }
        switch (m.command) {
            case kCmdThreadStop:
                if (!isMain) {
                    // The stop callback runs on the thread itself as its last message. Its status
                    // is only logged, so a failing callback cannot prevent the stop.
                    eQelStatus st = RunCallback(onStop, m);
                    if (st != QEL_STATUS_SUCCESS) {
                        KXLOG_INFO("%s: stop callback returned %d", name.c_str(), st);
                    }
                    return;
                }
                break;
            case kCmdExit:
                // Each kind of thread obeys its own end message: a child ignores kCmdExit, and the
                // main thread ignores kCmdThreadStop.
                if (isMain) {
                    return;
                }
                break;
            case kCmdDebugDump: {
                eQelStatus st = RunCallback(onDebugDump, m);
                KXLOG_INFO("%s: debug dump returned %d", name.c_str(), st);
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace qel
