// Shared pieces of the end-to-end tests of the diagnostic routines and the
// Wi-Fi client: the places of the unit's provisioning store (read and written
// as raw bytes of the flash device, tests/common), installed version records,
// and a diagnostic tester that asks and waits for the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/peers/diag_service.h"
#include "tools/sim/scenario.h"

namespace diag_e2e {

// Byte offsets in the store (the last MiB of "/dev/hd0").
inline constexpr uint64_t kProvFlagOffset = 0;
inline constexpr uint64_t kProvisionDataOffset = 1;
inline constexpr size_t kProvisionDataBytes = 136;
inline constexpr uint64_t kProvStateOffset = 2186;

// The provisioning state and flag bytes.
bool SetProvisioned(uint8_t state, uint8_t flag);
// The device shrunk below the store's size, so that no read or write of the
// store can succeed; and back to its full (sparse, zero) size.
bool BreakStore();
bool RestoreStore();

// Eight keys and an ESN ("ESN" followed by five digits) as the store holds them.
std::vector<uint8_t> ProvisionData(uint32_t seed);

// An installed version record in "/fs/rwdata/.Version/".
void InstallRecord(const std::string& partNumber, const std::string& version,
                   const std::string& type);

// The unit under the simulator with every log line, short waits.
quarv_sim::ScenarioOptions QuarvOptions();

// The diagnostic service as a tester: each request carries its own
// transactionId, and its answer is the service's record of it.
class Tester {
  public:
    explicit Tester(quarv_sim::Scenario* sim) : sim_(sim) {}
    // Asks routine or DID `id` and waits for the answer with that transactionId.
    std::optional<quarv_sim::SimMessage> Ask(
        uint32_t id, const std::vector<uint8_t>& data = {},
        std::chrono::milliseconds wait = std::chrono::seconds(20));
    // Sends any payload as `command`; the transactionId a well-formed answer
    // to it would carry is returned.
    uint8_t SendRaw(uint32_t command, const std::vector<uint8_t>& payload);
    // The answer with `transactionId` that arrived so far, if any.
    std::optional<quarv_sim::SimMessage> AnswerWith(uint8_t transactionId) const;
    uint8_t NextTransaction() { return next_++; }

  private:
    quarv_sim::Scenario* sim_;
    uint8_t next_ = 1;
};

// Starts the unit and waits until it has woken up.
bool StartAwake(quarv_sim::Scenario* sim);

// The answer command of `id`: the id, or VS_DIAG_DID_RESPONSE for the DIDs.
uint32_t AnswerCommand(uint32_t id);
// The answer's data bytes (decoded by the service).
std::vector<uint8_t> AnswerData(const quarv_sim::SimMessage& m);
// Little-endian bytes of a word.
std::vector<uint8_t> Le32(uint32_t value);
// `text` NUL-padded to `width` bytes.
std::vector<uint8_t> Text(const std::string& text, size_t width);

}  // namespace diag_e2e
