// Helpers of the framework tests: a fresh runtime folder per test process and
// a main dispatcher running on a thread of the test.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/qel_framework.h"

namespace qeltest {

// The runtime folder of this test process (made before the first test).
const std::string& RuntimeDir();

// Path of the test peer executable.
std::string PeerPath();

// Runs the framework's main dispatcher under `name` on its own thread for the
// life of the object.
class MainDispatcher {
  public:
    explicit MainDispatcher(const char* name);
    ~MainDispatcher();
    MainDispatcher(const MainDispatcher&) = delete;
    MainDispatcher& operator=(const MainDispatcher&) = delete;

    void* Handle() const { return handle_; }
    // Runs `fn` on the dispatcher's thread as the handler of a message and
    // waits until it (and every event it posted) has been handled.
    void Run(const std::function<void(void*)>& fn);

  private:
    static eQelStatus OnInit(void* h);
    static eQelStatus OnControl(void* h);
    static eQelStatus OnDone(void* h);

    std::thread thread_;
    void* handle_ = nullptr;
};

// Polls `done` until it holds or about ten seconds have passed.
bool WaitFor(const std::function<bool()>& done);

// Handlers of the program bound on a main dispatcher to commands from the
// source "TEST_PEER": a payload delivered as such a command is handled as a
// message of the queue, and the handler's result comes back.
class HandlerProbe {
  public:
    explicit HandlerProbe(MainDispatcher* main) : main_(main) {}
    void Bind(uint32_t command, eQelStatus (*handler)(void*));
    // Sends the payload to the dispatcher's queue and waits until its handler
    // returned; that result, or 99 when it did not run.
    eQelStatus Deliver(uint32_t command, const std::vector<uint8_t>& payload);

  private:
    MainDispatcher* main_;
    std::mutex mutex_;
    std::vector<eQelStatus> results_;
};

}  // namespace qeltest
