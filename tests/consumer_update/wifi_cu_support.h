// "OvraWifiConsUpdatThread" with its real start callback and tables under a
// main dispatcher with the persisted records, the queues it answers on held by
// the test (the manager, the HMI, the Wi-Fi service), the fake cloud named in
// the unit's address file, and a vehicle log with its upload body.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/ovra_config.h"
#include "platform/mc_inbox.h"
#include "tests/consumer_update/held_queues_support.h"
#include "tests/platform/qel_test_support.h"
#include "tools/cloud/cloud_reply.h"
#include "tools/cloud/fake_cloud.h"

namespace cu_test {

inline constexpr const char* kCloudPath = "/lumo/consumerupdate";

class WifiCuRun {
  public:
    WifiCuRun();
    ~WifiCuRun();
    WifiCuRun(const WifiCuRun&) = delete;
    WifiCuRun& operator=(const WifiCuRun&) = delete;

    quarv_cloud::FakeCloud& Cloud() { return *cloud_; }
    OVRA_Config& Config() { return config_; }

    // A message to the thread as the manager sends it.
    void Send(uint32_t command, const char* source = "OvraMgrThread");
    // Everything that reached `queue` ("OvraMgrThread", "HMI_MID", "WIFI_MID"):
    // the first message within `first`, then every further one until the
    // queue was quiet for a while.
    std::vector<qel::Message> Answers(const std::string& queue,
                                      std::chrono::milliseconds first = std::chrono::seconds(20));
    // What reached `queue` so far, without waiting for a first message.
    std::vector<qel::Message> Drain(const std::string& queue);

    // The log and its upload body, made as the DIL request thread makes them.
    void MakeVehicleLog(const std::string& log = "");
    static const std::string& LogText();

  private:
    std::unique_ptr<qeltest::MainDispatcher> main_;
    HeldQueues queues_;
    std::unique_ptr<quarv_cloud::FakeCloud> cloud_;
    OVRA_Config config_;
    OVRA_Config* savedConfig_ = nullptr;
    void* thread_ = nullptr;
};

// The commands of a list of messages.
std::vector<uint32_t> Commands(const std::vector<qel::Message>& messages);

}  // namespace cu_test
