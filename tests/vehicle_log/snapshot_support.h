// Helpers of the log-writer tests: ECUs played in the test process behind the
// unit's real answer router, and ODL trees read from text.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mc_inbox.h"
#include "tests/common/test_files.h"
#include "tests/platform/qel_test_support.h"
#include "tests/vehicle_log/odl_text_support.h"
#include "tests/vehicle_log/vehicle_log_support.h"
#include "vehicle_data/odl/odl_tree.h"

namespace vlog_test {

// How one ECU answers single DID requests (22 hi lo).
struct EcuScript {
    enum class Mode { kAnswer, kSilent, kStatus2 };
    Mode mode = Mode::kAnswer;
    std::map<uint16_t, std::vector<uint8_t>> dids;  // data after 62 hi lo
    uint32_t negativeStatus = 0x31;                 // status of a DID without a value
    // Answers sent before the real one, each to another DID (stale answers).
    int staleFirst = 0;

    // An ECU that never answers, and one the service reports as not answering.
    static EcuScript Silent() { return Of(Mode::kSilent); }
    static EcuScript Status2() { return Of(Mode::kStatus2); }
    static EcuScript Of(Mode mode) {
        EcuScript s;
        s.mode = mode;
        return s;
    }
};

// The outbound diagnostic service and the ECUs behind it, inside the test:
// takes the unit's requests from "VS_DiagService" and answers each as 0xF00A
// through the main thread's real router ("USBUPDT_MID" dispatcher).
class EcuBench {
  public:
    EcuBench();
    ~EcuBench();
    void SetEcu(uint8_t target, EcuScript script);
    // Requests seen: (target, DID).
    std::vector<std::pair<uint8_t, uint16_t>> Requests() const;

  private:
    void Serve();
    void Answer(uint8_t target, uint32_t appId, uint32_t status, const std::vector<uint8_t>& data);

    qeltest::MainDispatcher main_{"USBUPDT_MID"};
    std::unique_ptr<qel::Inbox> service_;
    mutable std::mutex mutex_;
    std::map<uint8_t, EcuScript> ecus_;
    std::vector<std::pair<uint8_t, uint16_t>> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The log writer in this process: keys and ESN in the store, a module
// certificate, the VIN, the schema, the ECUs behind the real router.
class LogWriterTest : public ::testing::Test {
  protected:
    static constexpr const char* kVin = "1HGCM82633A004352";
    void SetUp() override;
    // Writes the log from the ODL text, every node available (with `dtcs`) or not.
    int Write(const std::string& odl, bool available, const std::vector<uint32_t>& dtcs = {});
    void ExpectSound();

    qel_test::TempDir dir_;
    std::string schema_;
    ModuleCertificate cert_;
    EcuBench ecus_;
    odl_parsing tree_;
};

// Reads an ODL text into the tree without sending anything; false when refused.
bool ReadOdl(odl_parsing* tree, const std::string& text);
// Marks every node of the tree available (with `dtcs`) or not.
void SetAvailable(odl_parsing* tree, bool available, const std::vector<uint32_t>& dtcs = {});

}  // namespace vlog_test
