// The DIL request thread in one process with the simulator's diagnostic
// services: the test asks as the requesters do, the thread runs its own
// receive loop, the main thread's router runs on a dispatcher of the test,
// the outbound service plays scripted ECUs, and the test holds the queues
// the answers go to ("OvraMgrThread"; 1042 on "USBUPDT_MID").
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/ovra_config.h"
#include "frame/ovra_msg_ids.h"
#include "platform/mc_inbox.h"
#include "tests/platform/qel_test_support.h"
#include "tools/sim/peers/outbound_diag_service.h"
#include "tools/sim/scenario.h"
#include "vehicle_data/dil/dil_handler.h"

namespace dil_test {

// An answer a requester got.
struct Answer {
    uint32_t command;    // 434, 38928, or 1042
    std::string source;  // sender name
    std::vector<uint8_t> payload;
};

class DilThreadTest : public ::testing::Test {
  protected:
    DilThreadTest();
    // With only these peers of the simulator.
    explicit DilThreadTest(std::vector<std::string> peers);
    ~DilThreadTest() override;
    void SetUp() override;
    void TearDown() override;

    // Starts the thread's loop (SetUp does unless startThread_ was cleared).
    void StartThread();
    void StopThread();
    // The answers that came since the last call, waiting until `count` are in
    // (or `wait` passed), then a little longer for any that should not come.
    std::vector<Answer> Answers(size_t count,
                                std::chrono::milliseconds wait = std::chrono::seconds(30));
    // Messages the manager was told before the requests (1832, 1834).
    std::vector<uint32_t> ManagerNotices();
    // Writes the cloud's ODL into the cache.
    void CacheOdl(const std::string& text);
    quarv_sim::OutboundDiagPeer* Ecus() { return sim_.Peer<quarv_sim::OutboundDiagPeer>(); }
    // The generation's ECU of that id; null when the last read probed none.
    const OdlEcu* Ecu(uint32_t id) const;
    // Sends a message to the thread as `sender`.
    static void SendToThread(const char* sender, uint32_t command,
                             const std::vector<uint8_t>& payload);
    // Waits until no ECU answer is pending.
    void AnswersSent() { ASSERT_TRUE(Ecus()->WaitIdle(std::chrono::seconds(30))); }

    bool startThread_ = true;  // SetUp starts the thread's loop
    OVRA_Config config_;       // in force during the test; times in seconds at the platform's scale
    quarv_sim::Scenario sim_;
    std::unique_ptr<DilRequestHandler> handler_;

  private:
    void Collect(std::vector<Answer>* out, std::chrono::steady_clock::time_point until);

    OVRA_Config* savedConfig_ = nullptr;
    std::unique_ptr<qel::Inbox> manager_;
    std::vector<uint32_t> notices_;
    qeltest::MainDispatcher main_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One line of the log of this process contains `text` (and how many).
size_t LogCount(const std::vector<std::string>& lines, const std::string& text);

}  // namespace dil_test
