// A manager thread for the tests: "OvraMgrThread" with a fresh QUARV_Mgr and
// its tables, started in the idle state, and sinks on the queues it sends to.
#pragma once

#include "tests/common/test_bytes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/ovra_records.h"
#include "manager/quarv_mgr.h"
#include "platform/mc_inbox.h"
#include "tests/platform/qel_test_support.h"

namespace mgrtest {

struct Sent {
    std::string queue;
    uint32_t command;
    std::string source;
    std::vector<uint8_t> data;
};

// Receivers on every queue the manager sends to.
class Sinks {
  public:
    Sinks();
    // Everything that arrived within `quiet` of the last message.
    std::vector<Sent> Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(150));

  private:
    std::vector<std::unique_ptr<qel::Inbox>> inboxes_;
};

// Bytes of a value as sent.
template <class T>
std::vector<uint8_t> Bytes(const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    return std::vector<uint8_t>(p, p + sizeof(v));
}
using qel_test::Words;

class MgrThread {
  public:
    MgrThread();
    ~MgrThread();
    MgrThread(const MgrThread&) = delete;
    MgrThread& operator=(const MgrThread&) = delete;

    // Starts the machine (idle entry runs with the records as they are now).
    void Start();
    // Runs `fn` on the manager thread as a message handler, then waits until
    // it and every event it posted have been handled.
    void Run(const std::function<void(QUARV_Mgr*)>& fn);
    // Sends a message to "OvraMgrThread" as `source` and waits for its handling.
    void Deliver(const std::string& source, uint32_t command,
                 const std::vector<uint8_t>& data = {});
    // Name of the active state ("" when none).
    std::string State();

    OVRA_PersistData persist;
    OVRA_TransSession trans;
    OVRA_InstallSession install;
    OVRA_SystemDate systemDate;

  private:
    qeltest::MainDispatcher main_;
    void* thread_ = nullptr;
};

// Creates the cache directories and removes what earlier tests left there.
void FreshCache();

}  // namespace mgrtest
