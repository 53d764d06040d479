/*
 * Runs a real manager on its own child thread and lets the test thread steer it purely through
 * messages. A job reaches it as a pair of control messages in the manager's own queue, one to run
 * it and one to report the end, so it is handled in turn with ordinary messages. The file-level
 * pointers carry the job and the promises between the two threads and are valid only while the
 * test thread waits. The sinks take the receiving end of the queues the manager sends to. Tests
 * clear the cache, open the sinks, and start the manager, in that order.
 */
#include "tests/manager/mgr_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>

#include "frame/ovra_msgq.h"
#include "platform/qel_framework.h"

namespace mgrtest {
namespace {

// Callbacks are attached by source and command together, so a source name of its own keeps the
// small command numbers apart from the manager's tables.
constexpr const char* kControlSource = "MgrTest";
constexpr uint32_t kRunCommand = 1;
constexpr uint32_t kDoneCommand = 2;

// A queue not listed here is invisible to the tests: no drain reports what goes to it. The order
// matters too, since Drain returns messages queue by queue in this sequence.
const char* const kSinkQueues[] = {"InstallThread",
                                   "HMI_MID",
                                   "BT_MID",
                                   "OvraWifiConsUpdatThread",
                                   "OvraAppConsUpdatThread",
                                   "OvraWifiProvThread",
                                   "USBUPDT_MID",
                                   "TethraService",
                                   "PowerManager"};

// There is room for one job at a time, so the lock is held until that job is done.
std::mutex g_runMutex;
const std::function<void(QUARV_Mgr*)>* g_job = nullptr;
std::promise<void>* g_jobDone = nullptr;
std::promise<void>* g_started = nullptr;

// Runs on the manager thread, which makes it the right place to touch the manager's fields. The
// job itself still belongs to the waiting caller.
eQelStatus OnRun(void* h) {
    (*g_job)(static_cast<QUARV_Mgr*>(QelGetThreadSpecificData(h)));
    return 0;
}

// Its message is sent behind the job's, so by the time this runs the job has ended and the caller
// can be let go.
eQelStatus OnDone(void*) {
    g_jobDone->set_value();
    return 0;
}

// Builds the manager on its own thread. The records go in before the tables and the state tree,
// and the state machine is registered last, when the manager is complete.
eQelStatus OnStart(void* h) {
    auto* manager = new QUARV_Mgr(h);
    QelSetThreadSpecificData(h, manager);
    // The message holds four pointers, not the records. The manager works on the members of the
    // MgrThread object, which outlives the thread.
    OvraPersistentObjects objects = {};
    EXPECT_EQ(QelGetMsgData(h, &objects, sizeof(objects)), QEL_STATUS_SUCCESS);
    manager->SetPersistentObjsInMgr(&objects);
    EXPECT_EQ(manager->AttachTables(h), 0);
    QelAttachCallbackToDispatcher(h, kControlSource, kRunCommand, &OnRun);
    QelAttachCallbackToDispatcher(h, kControlSource, kDoneCommand, &OnDone);
    EXPECT_EQ(manager->BuildStateTree(), 0);
    QelSetStateMachine(h, manager);
    // Signals only now, because a job sent before the control callbacks are attached would find no
    // handler and its sender would wait forever.
    g_started->set_value();
    return 0;
}

// Takes the manager out of the dispatcher before deleting it, so no handler can reach a dead
// object.
eQelStatus OnStop(void* h) {
    auto* manager = static_cast<QUARV_Mgr*>(QelGetThreadSpecificData(h));
    QelSetStateMachine(h, nullptr);
    QelSetThreadSpecificData(h, nullptr);
    delete manager;
    return 0;
}

}  // namespace

Sinks::Sinks() {
    for (const char* q : kSinkQueues) {
        eQelStatus st = 0;
        // A queue that cannot be opened is reported and skipped, which lets the other sinks still
        // work.
        auto inbox = qel::Inbox::Open(q, &st);
        EXPECT_NE(inbox, nullptr) << q;
        if (inbox) {
            inboxes_.push_back(std::move(inbox));
        }
    }
}

// Repeats passes over all inboxes until one pass finds nothing. The result is grouped by queue
// within a pass, so order is reliable within one queue but not between two.
std::vector<Sent> Sinks::Drain(std::chrono::milliseconds quiet) {
    std::vector<Sent> out;
    bool any = true;
    while (any) {
        any = false;
        // One deadline serves the whole pass: with 150 ms, nine silent queues cost 150 ms
        // together, not each.
        const auto deadline = std::chrono::steady_clock::now() + quiet;
        for (auto& inbox : inboxes_) {
            qel::Message m;
            // Once a message was found the remaining pops do not wait, since another full pass
            // with a new deadline follows anyway.
            while (inbox->PopUntil(any ? std::chrono::steady_clock::now() : deadline, &m)) {
                out.push_back({inbox->Name(), m.command, m.source, m.data});
                any = true;
            }
        }
    }
    return out;
}

MgrThread::MgrThread() : main_("MgrTestMain") {}

void MgrThread::Start() {
    // The destination table is opened at wake-up, before the manager starts.
    OVRA_OpenMcHandle();
    std::promise<void> started;
    // The promise lives on this stack frame, so the function must not return before OnStart has
    // fulfilled it.
    g_started = &started;
    OvraPersistentObjects objects = {&persist, &trans, &install, &systemDate};
    // The child thread is created and started from the main dispatcher's thread, whose handle
    // these calls take.
    main_.Run([&](void* h) {
        thread_ = QelCreateChildThread(h, "OvraMgrThread", &OnStart, &OnStop);
        ASSERT_NE(thread_, nullptr);
        ASSERT_EQ(QelStartChildThread(h, thread_, sizeof(objects), &objects), QEL_STATUS_SUCCESS);
    });
    started.get_future().wait();
    // Enters the first state as a job, so Start returns only when the idle entry has been handled.
    Run([](QUARV_Mgr* m) { m->QelStart(boost::make_shared<CEventData>(0)); });
}

// Stops and destroys the thread while the main dispatcher and the records it uses still exist. The
// pointer is null if Start was never called.
MgrThread::~MgrThread() {
    if (thread_ != nullptr) {
        main_.Run([this](void* h) {
            QelStopChildThread(h, thread_, 0, nullptr);
            QelDestroyChildThread(h, thread_);
        });
    }
}

// Must not be called from inside a job: the manager thread would then wait for a message that only
// it can handle, and the lock is not recursive.
void MgrThread::Run(const std::function<void(QUARV_Mgr*)>& fn) {
    std::lock_guard<std::mutex> lock(g_runMutex);
    std::promise<void> done;
    g_job = &fn;
    g_jobDone = &done;
    McHandle s = McOpenSender("OvraMgrThread");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(McSend(s, kControlSource, kRunCommand, 0, nullptr), QEL_STATUS_SUCCESS);
    EXPECT_EQ(McSend(s, kControlSource, kDoneCommand, 0, nullptr), QEL_STATUS_SUCCESS);
    McClose(s);
    done.get_future().wait();
    g_job = nullptr;
    g_jobDone = nullptr;
}

// Sends like any other thread would, so the table look-up by source and command is tested as well.
void MgrThread::Deliver(const std::string& source, uint32_t command,
                        const std::vector<uint8_t>& data) {
    McHandle s = McOpenSender("OvraMgrThread");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(McSend(s, source.c_str(), command, static_cast<uint32_t>(data.size()),
                     data.empty() ? nullptr : data.data()),
              QEL_STATUS_SUCCESS);
    McClose(s);
    // An empty job serves as a barrier: it queues behind the message, so its end means the message
    // was handled.
    Run([](QUARV_Mgr*) {});
}

// Copies the name on the manager thread, as the active state may change once the job is over.
std::string MgrThread::State() {
    std::string name;
    Run([&](QUARV_Mgr* m) {
        CQelState* s = m->QelGetActiveState();
        name = s != nullptr ? s->QelGetName() : "";
    });
    return name;
}

void FreshCache() {
    namespace fs = std::filesystem;
    // The unit's paths exist only inside a unit root; never on the host.
    ASSERT_NE(std::getenv("QUARV_UNITROOT"), nullptr) << "run through the unit-root runner";
    for (const char* dir : {"/fs/images/ovra_cache", "/fs/images/ovra_installcache"}) {
        // The error code versions do not throw, so a failure shows up as a failed assertion with
        // its path.
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::create_directories(dir, ec);
        ASSERT_FALSE(ec) << dir << ": " << ec.message();
    }
}

}  // namespace mgrtest
