/*
 * Prepares the unit's store and version records for diagnostic tests, and acts as the tester that
 * questions it. The store functions change the flash device directly, by writing single bytes or
 * by resizing it. Tester sends requests through the simulator's diagnostic peer and finds each
 * answer on that peer's queue by its transactionId. The remaining helpers build byte fields and
 * cut the data out of an answer.
 */
#include "tests/e2e/diag_unit_support.h"

#include <unistd.h>

#include <cstdio>

#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim/peers/power_manager.h"

using namespace quarv_sim;

namespace diag_e2e {

namespace {

constexpr const char* kDevice = "/dev/hd0";
// The unit root's flash device: 0xE90000 sectors of 512 bytes.
constexpr uint64_t kDeviceBytes = 0xE90000ull * 512;

}  // namespace

bool SetProvisioned(uint8_t state, uint8_t flag) {
    return qel_test::WriteStoreBytes(kProvStateOffset, {state}) &&
           qel_test::WriteStoreBytes(kProvFlagOffset, {flag});
}

bool BreakStore() {
    return ::truncate(kDevice, 4096) == 0;
}

bool RestoreStore() {
    // Cutting to zero first discards the old contents; growing straight from 4096 bytes would keep
    // those bytes instead of reading as zeros.
    return ::truncate(kDevice, 0) == 0 &&
           ::truncate(kDevice, static_cast<off_t>(kDeviceBytes)) == 0;
}

std::vector<uint8_t> ProvisionData(uint32_t seed) {
    std::vector<uint8_t> data(kProvisionDataBytes);
    for (size_t i = 0; i < 128; ++i) {
        // The cast keeps the low byte: seed 1 gives 20, 49, 78 and so on.
        data[i] = static_cast<uint8_t>(seed * 13 + i * 29 + 7);
    }
    char esn[9];
    // The modulo keeps five digits, so the text and its NUL fit nine bytes: seed 123456 gives
    // ESN23456.
    std::snprintf(esn, sizeof(esn), "ESN%05u", seed % 100000);
    for (size_t i = 0; i < 8; ++i) {
        data[128 + i] = static_cast<uint8_t>(esn[i]);
    }
    return data;
}

void InstallRecord(const std::string& partNumber, const std::string& version,
                   const std::string& type) {
    qel_test::WriteFile("/fs/rwdata/.Version/" + partNumber + "_Version.inf",
                        "Varnek Part Number = " + partNumber + "\nVersion Number = " + version +
                            "\nType = " + type +
                            "\nVIN = \nESN = \nStart Date = \nEnd Date = \nPre-Script = "
                            "\nPost-Script = \nSave Location = /fs/images/\n");
}

ScenarioOptions QuarvOptions() {
    ScenarioOptions o = e2e::OptionsFor(e2e::Unit::kQuarv);
    o.unitEnvironment = {"QEL_LOG_ZONES=all", "QEL_TIME_SCALE=0.05"};
    return o;
}

bool StartAwake(Scenario* sim) {
    // Taken before Start, so a wake-up that arrives while the unit is starting still counts.
    const uint64_t mark = sim->Mark();
    return sim->Start() &&
           sim->WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete),
                        e2e::kWait, mark);
}

uint32_t AnswerCommand(uint32_t id) {
    return id == 173 || id == 174 || id == 178 || id == 190 ? DiagServicePeer::kDidResponse : id;
}

std::optional<SimMessage> Tester::Ask(uint32_t id, const std::vector<uint8_t>& data,
                                      std::chrono::milliseconds wait) {
    const uint8_t tid = NextTransaction();
    const uint64_t mark = sim_->Mark();
    PeerContext ctx = sim_->Context(DiagServicePeer::kQueue);
    if (!sim_->Peer<DiagServicePeer>()->Request(ctx, id, tid, data)) {
        return std::nullopt;
    }
    // Several ids share one answer command, so the transactionId tells the answers apart. The mark
    // keeps out older answers, since the 8-bit number repeats after 256 requests.
    MessageMatch answer = Received(DiagServicePeer::kQueue, AnswerCommand(id));
    answer.fields = {{"transactionId", std::to_string(tid)}};
    return sim_->WaitFor(answer, wait, mark);
}

uint8_t Tester::SendRaw(uint32_t command, const std::vector<uint8_t>& payload) {
    PeerContext ctx = sim_->Context(DiagServicePeer::kQueue);
    sim_->Peer<DiagServicePeer>()->RequestRaw(ctx, command, payload);
    // Byte 8 of a request holds the transactionId; a payload too short to have one gives 0.
    return payload.size() > 8 ? payload[8] : 0;
}

std::optional<SimMessage> Tester::AnswerWith(uint8_t transactionId) const {
    MessageMatch answer;
    answer.queue = DiagServicePeer::kQueue;
    answer.fields = {{"transactionId", std::to_string(transactionId)}};
    const auto found = sim_->GetJournal().Matching(answer);
    if (found.empty()) {
        return std::nullopt;
    }
    return found.front();
}

std::vector<uint8_t> AnswerData(const SimMessage& m) {
    const size_t length = DiagServicePeer::ReadU16(m.payload, 9);
    // The data starts at byte 11: a length of 9 needs 20 bytes. A shorter payload gives an empty
    // result, as does a length of 0.
    if (m.payload.size() < 11 + length) {
        return {};
    }
    return std::vector<uint8_t>(m.payload.begin() + 11,
                                m.payload.begin() + 11 + static_cast<std::ptrdiff_t>(length));
}

std::vector<uint8_t> Le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

std::vector<uint8_t> Text(const std::string& text, size_t width) {
    std::vector<uint8_t> out(width, 0);
    // Text that fills or exceeds the width gets no closing NUL.
    for (size_t i = 0; i < text.size() && i < width; ++i) {
        out[i] = static_cast<uint8_t>(text[i]);
    }
    return out;
}

}  // namespace diag_e2e
