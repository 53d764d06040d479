// Inside of the framework: one AppThread per framework thread (the main
// thread of the dispatcher and every child thread). A handle given to the
// program is a pointer to one of these; every call checks it against the
// registry before use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/mc_inbox.h"
#include "platform/qel_types.h"

class CQelHSM;

namespace qel {

// Commands of internal messages (never taken from a peer).
enum : uint32_t {
    kCmdInit = 0xFFFF0001,
    kCmdThreadStart = 0xFFFF0002,
    kCmdThreadStop = 0xFFFF0003,
    kCmdExit = 0xFFFF0004,
    kCmdDebugDump = 0xFFFF0005,
};

struct TableEntry {
    bool isEvent = false;
    uint32_t eventId = 0;
    QelCallbackFn handler;
};

class AppThread {
  public:
    AppThread(std::string name, std::unique_ptr<Inbox> inbox, bool isMain);

    const std::string name;
    const bool isMain;
    std::unique_ptr<Inbox> inbox;

    QelThreadCallback onStart = nullptr;
    QelThreadCallback onStop = nullptr;
    QelThreadCallback onDebugDump = nullptr;  // main thread only
    std::atomic<void*> specificData{nullptr};
    std::atomic<CQelHSM*> machine{nullptr};

    // Handler tables, by (source, command).
    void Attach(const std::string& source, uint32_t command, std::shared_ptr<const TableEntry> e);
    bool Detach(const std::string& source, uint32_t command);
    void DetachAll();
    std::shared_ptr<const TableEntry> Find(const std::string& source, uint32_t command);
    // Notification handlers, by notification name.
    void AttachNotification(const std::string& name, QelCallbackFn fn);
    bool DetachNotification(const std::string& name);
    std::shared_ptr<const QelCallbackFn> FindNotification(const std::string& name);

    // Only touched by the thread itself, while it handles a message.
    const Message* current = nullptr;     // what QelGetMsgData reads
    const Message* currentRaw = nullptr;  // as it arrived (what a defer parks)
    std::string currentNotification;
    bool handling = false;
    std::deque<Message> deferred;
    std::deque<Message> redispatch;
    std::vector<CQelHSM*> pendingMachines;

    // Runs one message through the tables and then every event it caused.
    void Handle(const Message& m);
    // Runs a callback with `m` as the current message, then the events it caused.
    eQelStatus RunCallback(QelThreadCallback fn, const Message& m);
    // Dispatches until a stop (child) or exit (main) message arrives.
    void Loop();
    void DrainMachines();

    // Child-thread bookkeeping, guarded by the registry lock.
    std::thread worker;
    bool started = false;
    bool finished = false;
    bool orphaned = false;  // destroyed while still running: frees itself at its end

  private:
    template <class F>
    eQelStatus Invoke(const Message& view, const Message& raw, F&& fn);
    void HandleNotification(const Message& m);

    std::mutex tableMutex_;
    std::map<std::pair<std::string, uint32_t>, std::shared_ptr<const TableEntry>> table_;
    std::map<std::string, std::shared_ptr<const QelCallbackFn>> notifications_;
};

// Registry of live handles.
std::mutex& RegistryMutex();
void Register(AppThread* t);
void Unregister(AppThread* t);
// The thread behind `handle`, or null when the handle is not live.
AppThread* Lookup(void* handle);
// The framework thread the caller runs on (null on other threads).
AppThread* Self();
void SetSelf(AppThread* t);
// Live child threads in creation order.
std::vector<AppThread*> Children();
// Asks every one of `children` to stop at once, then waits once, a child thread
// stop's time at most, for all of them; those still running are logged.
void StopChildThreads(AppThread* parent, const std::vector<AppThread*>& children);
// Signalled (under RegistryMutex) when a child thread has finished.
std::condition_variable& FinishedCv();
// Drops every reference of the thread behind `handle` to a machine being deleted.
void ForgetMachine(void* handle, CQelHSM* machine);

}  // namespace qel
