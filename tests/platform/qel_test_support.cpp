/*
 * Prepares the environment of a test process and lets test threads drive a real dispatcher. A
 * global test environment sets the variables and the runtime folder; MainDispatcher then runs the
 * dispatcher on a thread, and Run hands it work through file-level pointers and two messages.
 * HandlerProbe attaches handlers by way of Run, sends them payloads through the queue and collects
 * their results under its own mutex. The pointers exist once per process, so dispatchers must be
 * started one at a time, and Run calls take turns on g_mutex.
 */
#include "tests/platform/qel_test_support.h"

#include "platform/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>

namespace qeltest {
namespace {

constexpr const char* kControlSource = "TestControl";
constexpr uint32_t kControlCommand = 1;
constexpr uint32_t kDoneCommand = 2;

std::string g_runtimeDir;

// Sets the framework's runtime folder before the first test touches it.
class RuntimeDirEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // Shortens the framework's waits for a thread that does not stop.
        ASSERT_EQ(::setenv("QEL_TIME_SCALE", "0.25", 1), 0);
        if (std::getenv("QUARV_UNITROOT") != nullptr) {
            // Inside a unit root the runtime folder is the root's own and fresh.
            g_runtimeDir = qel::RuntimeDir();
            return;
        }
        char tmpl[] = "/tmp/qel-test-XXXXXX";
        // mkdtemp writes the final name into tmpl, which is why it is a writable array and is used
        // as the path afterwards.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        g_runtimeDir = tmpl;
        ownDir_ = true;
        ASSERT_EQ(::setenv("QEL_RUNTIME_DIR", tmpl, 1), 0);
    }
    void TearDown() override {
        // Only a folder made by SetUp is removed; the one of a unit root stays. The error code
        // keeps a failed removal from throwing.
        if (ownDir_) {
            std::error_code ec;
            std::filesystem::remove_all(g_runtimeDir, ec);
        }
    }

  private:
    bool ownDir_ = false;
};

// The initialiser runs before main, so the environment is registered before the tests start. The
// test framework owns and deletes the object.
const bool g_registered = [] {
    ::testing::AddGlobalTestEnvironment(new RuntimeDirEnvironment);
    return true;
}();

std::mutex g_mutex;
std::promise<void*>* g_started = nullptr;  // guarded by the one-dispatcher rule
// Both pointers refer to objects of the current Run call and are valid only while that call waits.
const std::function<void(void*)>* g_job = nullptr;
std::promise<void>* g_jobDone = nullptr;

}  // namespace

const std::string& RuntimeDir() {
    return g_runtimeDir;
}

std::string PeerPath() {
    return std::string(QUARV_BINARY_DIR) + "/tools/testpeer/quarv_testpeer";
}

// Attaches both control commands before it releases the constructor, so Run can send as soon as
// the object exists.
eQelStatus MainDispatcher::OnInit(void* h) {
    QelAttachCallbackToDispatcher(h, kControlSource, kControlCommand, &MainDispatcher::OnControl);
    QelAttachCallbackToDispatcher(h, kControlSource, kDoneCommand, &MainDispatcher::OnDone);
    g_started->set_value(h);
    return QEL_STATUS_SUCCESS;
}

eQelStatus MainDispatcher::OnControl(void* h) {
    (*g_job)(h);
    return QEL_STATUS_SUCCESS;
}

eQelStatus MainDispatcher::OnDone(void*) {
    g_jobDone->set_value();
    return QEL_STATUS_SUCCESS;
}

MainDispatcher::MainDispatcher(const char* name) {
    std::promise<void*> started;
    g_started = &started;
    // The thread gets its own copy of the name and does not depend on the caller's pointer.
    std::string n = name;
    thread_ = std::thread([n] {
        qel::ProgramCallbacks cb = {
            &MainDispatcher::OnInit, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        qel::DispatcherOptions options;
        options.handleSignals = false;
        eQelStatus st = qel::RunDispatcher(n.c_str(), cb, options);
        EXPECT_EQ(st, QEL_STATUS_SUCCESS);
    });
    // Blocks until OnInit has delivered the handle, which also keeps the local promise alive while
    // g_started points to it.
    handle_ = started.get_future().get();
}

MainDispatcher::~MainDispatcher() {
    // The exit request has to come first, because join waits for RunDispatcher to return.
    qel::RequestExit(handle_);
    thread_.join();
}

// Must not be called on the dispatcher's own thread: it would wait for messages that this thread
// could not handle meanwhile.
void MainDispatcher::Run(const std::function<void(void*)>& fn) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::promise<void> done;
    g_job = &fn;
    g_jobDone = &done;
    // The second message is handled only after the job and every event it posted.
    McHandle s = McOpenSender(QelGetAppName(handle_));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(McSend(s, kControlSource, kControlCommand, 0, nullptr), QEL_STATUS_SUCCESS);
    EXPECT_EQ(McSend(s, kControlSource, kDoneCommand, 0, nullptr), QEL_STATUS_SUCCESS);
    McClose(s);
    done.get_future().wait();
    g_job = nullptr;
    g_jobDone = nullptr;
}

bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look, for a condition that came true during the final pause.
    return done();
}

// The attached wrapper records the handler's status and itself returns 0. It holds a pointer to
// this probe, so the probe must outlive the delivery of such commands.
void HandlerProbe::Bind(uint32_t command, eQelStatus (*handler)(void*)) {
    main_->Run([this, command, handler](void* h) {
        QelAttachCallbackToDispatcher(h, "TEST_PEER", command, [this, handler](void* hh) {
            const eQelStatus status = handler(hh);
            std::lock_guard<std::mutex> lock(mutex_);
            results_.push_back(status);
            return 0;
        });
    });
}

eQelStatus HandlerProbe::Deliver(uint32_t command, const std::vector<uint8_t>& payload) {
    size_t before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The old count is the index of the next result: with 3 stored, the answer is results_[3].
        // Results carry no command, so deliveries must not overlap.
        before = results_.size();
    }
    McHandle h = McOpenSender(QelGetAppName(main_->Handle()));
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(McSend(h, "TEST_PEER", command, static_cast<uint32_t>(payload.size()),
                     payload.empty() ? nullptr : payload.data()),
              QEL_STATUS_SUCCESS);
    McClose(h);
    WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_.size() > before;
    });
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.size() > before ? results_[before] : 99;
}

}  // namespace qeltest
