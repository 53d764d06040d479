// The dispatcher of the process's main thread and its lifecycle callbacks.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/kxlog.h"
#include "platform/one_heap.h"
#include "platform/qel_app_thread.h"
#include "platform/qel_lifecycle.h"

using qel::AppThread;

namespace {

// Claimed with an exchange at the start of RunDispatcher and cleared on the paths that held it, so
// a process runs one dispatcher at a time but may run another after the first has returned.
std::atomic<bool> g_running{false};

qel::Message Internal(uint32_t command, const std::string& source) {
    qel::Message m;
    m.command = command;
    m.source = source;
    m.internal = true;
    return m;
}

// A non-zero status is only logged: a failed QelOnInitialization stops neither the later callbacks
// nor the message loop.
void Call(AppThread* t, const char* what, QelThreadCallback fn, const qel::Message& m) {
    eQelStatus st = t->RunCallback(fn, m);
    if (st != QEL_STATUS_SUCCESS) {
        KXLOG_INFO("%s returned %d", what, st);
    }
}

// Turns SIGTERM and SIGINT into an exit and SIGUSR1 into a debug dump of the
// main thread. The signals are blocked before any framework thread exists, so
// every thread inherits the mask and only this watcher sees them.
class SignalWatcher {
  public:
    // Blocking comes first because an unblocked SIGTERM would end the process by default instead
    // of waiting to be read from the signalfd. The eventfd exists only to wake the watcher when it
    // has to stop.
    SignalWatcher() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
        m_sigFd = signalfd(-1, &m_set, SFD_CLOEXEC);
        m_stopFd = eventfd(0, EFD_CLOEXEC);
    }
    // Separate from the constructor because the mask must be set before the main thread's object
    // exists. A signal that arrives in between stays pending and is read once the watcher runs.
    void Start(AppThread* main) {
        m_main = main;
        if (m_sigFd >= 0 && m_stopFd >= 0) {
            m_thread = std::thread(&SignalWatcher::Run, this);
        }
    }
    ~SignalWatcher() {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            // The write makes m_stopFd readable and so ends the endless poll. Joining before the
            // descriptors are closed matters, since Run still polls and reads them.
            if (write(m_stopFd, &one, sizeof(one)) == sizeof(one)) {
                m_thread.join();
            } else {
                m_thread.detach();
            }
        }
        if (m_sigFd >= 0) {
            close(m_sigFd);
        }
        if (m_stopFd >= 0) {
            close(m_stopFd);
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

  private:
    void Run() {
        pollfd fds[2] = {{m_sigFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Checked before the signal descriptor, so when both are ready the stop wins and
            // nothing more is pushed to the main thread.
            if (fds[1].revents != 0) {
                return;
            }
            signalfd_siginfo info;
            if (read(m_sigFd, &info, sizeof(info)) != sizeof(info)) {
                continue;
            }
            // The mask holds three signals, so whatever is not SIGUSR1 is SIGTERM or SIGINT and
            // becomes kCmdExit. Both commands go through the inbox, which keeps the work on the
            // main thread and out of this one.
            const bool dump = info.ssi_signo == SIGUSR1;
            KXLOG_INFO("Signal %u received", info.ssi_signo);
            m_main->inbox->Push(Internal(dump ? qel::kCmdDebugDump : qel::kCmdExit, m_main->name));
        }
    }

    AppThread* m_main = nullptr;
    sigset_t m_set;
    sigset_t m_old;
    int m_sigFd = -1;
    int m_stopFd = -1;
    std::thread m_thread;
};

// Stops and frees the child threads still alive, the youngest first.
void EndChildren(AppThread* main) {
    std::vector<AppThread*> children = qel::Children();
    std::reverse(children.begin(), children.end());
    qel::StopChildThreads(main, children);
    for (AppThread* c : children) {
        QelDestroyChildThread(main, c);
    }
}

}  // namespace

namespace qel {

eQelStatus RunDispatcher(const char* name, const ProgramCallbacks& cb,
                         const DispatcherOptions& options) {
    eQelStatus st = CheckName(name);
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    // The exchange returns the former value: false lets this call go on, true means another
    // dispatcher holds the flag, which therefore must not be cleared on this return.
    if (g_running.exchange(true)) {
        KXLOG_ERR("A dispatcher runs already in this process");
        return QEL_STATUS_WRONG_STATE;
    }
    if (!KeepOneHeap()) {
        KXLOG_WARN("Dispatcher %s: the threads keep heaps of their own", name);
    }
    std::unique_ptr<SignalWatcher> signals;
    if (options.handleSignals) {
        // A new thread copies its creator's signal mask, so this has to stay ahead of everything
        // below that may start one, the program's callbacks included.
        signals.reset(new SignalWatcher());
    }
    std::unique_ptr<Inbox> inbox = Inbox::Open(name, &st);
    if (!inbox) {
        KXLOG_ERR("Dispatcher %s: queue cannot be opened (status %d)", name, st);
        // Restores the signal mask and frees the flag, so the caller can try again, for instance
        // with another name.
        signals.reset();
        g_running = false;
        return st;
    }
    auto* main = new AppThread(name, std::move(inbox), true);
    main->onDebugDump = cb.onDebugDump;
    Register(main);
    if (signals) {
        signals->Start(main);
    }
    if (cb.version != nullptr) {
        KXLOG_INFO("Dispatcher %s: program built for framework %u.%u.%u", name, cb.version->Major(),
                   cb.version->Minor(), cb.version->Patch());
        if (cb.version->Major() != kQelInterfaceMajor) {
            KXLOG_WARN("Framework interface is %u.%u", kQelInterfaceMajor, kQelInterfaceMinor);
        }
    }
    SetSelf(main);
    // The four start callbacks share this one message and run on the calling thread, before the
    // loop is entered.
    const Message init = Internal(kCmdInit, name);
    Call(main, "QelOnInitialization", cb.onInitialization, init);
    Call(main, "QelCreateStateMachine", cb.createStateMachine, init);
    Call(main, "QelSSFrameworkInterface", cb.ssFrameworkInterface, init);
    Call(main, "QelOnStart", cb.onStart, init);
    main->Loop();
    const Message end = Internal(kCmdExit, name);
    Call(main, "QelOnStop", cb.onStop, end);
    // Children end between the two callbacks: QelOnStop can still work with them, while
    // QelOnDestroy runs after they are stopped and freed.
    EndChildren(main);
    Call(main, "QelOnDestroy", cb.onDestroy, end);
    SetSelf(nullptr);
    // The watcher's thread pushes into main's inbox, so it has to be joined before main is
    // deleted.
    signals.reset();
    Unregister(main);
    delete main;
    g_running = false;
    return QEL_STATUS_SUCCESS;
}

// Only queues the command: success means the exit was requested, not that the loop has ended. The
// handle of a child thread is refused.
eQelStatus RequestExit(void* handle) {
    AppThread* t = Lookup(handle);
    if (t == nullptr || !t->isMain) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    t->inbox->Push(Internal(kCmdExit, t->name));
    return QEL_STATUS_SUCCESS;
}

eQelStatus RequestDebugDump(void* handle) {
    AppThread* t = Lookup(handle);
    if (t == nullptr || !t->isMain) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    t->inbox->Push(Internal(kCmdDebugDump, t->name));
    return QEL_STATUS_SUCCESS;
}

}  // namespace qel
