/*
 * Plays the ECUs that the log writer questions and prepares the surroundings it needs. EcuBench
 * runs Serve on its own thread: a request is taken from the service queue, recorded, matched with
 * the script of its target and answered through Answer to the main dispatcher. The mutex guards
 * scripts and recorded requests, which the test thread and the serving thread share. LogWriterTest
 * reads an ODL into its tree, marks the nodes and then creates the log from that tree.
 */
#include "tests/vehicle_log/snapshot_support.h"

#include <chrono>
#include <cstring>

#include "frame/ovra_globals.h"
#include "platform/bounded_copy.h"
#include "platform/mc_queue.h"
#include "platform/qel_dispatcher.h"
#include "tests/vehicle_log/log_check_support.h"
#include "vehicle_data/diag_records.h"
#include "vehicle_data/dil/dil_log.h"
#include "vehicle_data/interrogation/outbound_answer.h"
#include "vehicle_data/interrogation/outbound_router.h"
#include "vehicle_data/odl/odl_reader.h"
#include "vehicle_data/snapshot/dil_files.h"

namespace vlog_test {

namespace {

constexpr uint32_t kOutboundRequest = 0xF009;
constexpr uint32_t kOutboundResponse = 0xF00A;

}  // namespace

// The callback is attached and the inbox opened before the thread starts, because Serve uses the
// inbox at once and its answers need a receiver.
EcuBench::EcuBench() {
    main_.Run([](void* h) {
        QelAttachCallbackToDispatcher(h, kOutboundDiagServiceQueue, kOutboundResponse,
                                      &OVRA_Response_for_Outbound_Data);
    });
    eQelStatus status;
    service_ = qel::Inbox::Open(kDiagServiceQueue, &status);
    thread_ = std::thread([this] { Serve(); });
}

// Joining here ends the thread before the inbox, the mutex and the maps it uses are destroyed. The
// wait is short, since Serve looks at the flag about every 50 ms.
EcuBench::~EcuBench() {
    stop_ = true;
    thread_.join();
}

// Replaces an earlier script of the same target; a request already being answered keeps the copy
// it took.
void EcuBench::SetEcu(uint8_t target, EcuScript script) {
    std::lock_guard<std::mutex> lock(mutex_);
    ecus_[target] = std::move(script);
}

std::vector<std::pair<uint8_t, uint16_t>> EcuBench::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void EcuBench::Answer(uint8_t target, uint32_t appId, uint32_t status,
                      const std::vector<uint8_t>& data) {
    VSOutboundDiagResponsetoApp a;
    std::memset(&a, 0, sizeof(a));
    a.Status = status;
    a.AppID = appId;
    // Data beyond the message's buffer is cut off, and the length field gives what was really
    // copied.
    const size_t n = data.size() < sizeof(a.ADataBuffer) ? data.size() : sizeof(a.ADataBuffer);
    a.ADataBufferLength = static_cast<uint16_t>(n);
    a.SourceAddress = target;
    a.TargetAddress = 0xD0;
    if (n > 0) {
        std::memcpy(a.ADataBuffer, data.data(), n);
    }
    McHandle sender = McOpenSender("USBUPDT_MID");
    if (sender != nullptr) {
        McSend(sender, kOutboundDiagServiceQueue, kOutboundResponse, sizeof(a), &a);
        McClose(sender);
    }
}

void EcuBench::Serve() {
    while (!stop_.load()) {
        qel::Message m;
        // The wait is limited so that the stop flag is seen even when no request comes.
        if (!service_ ||
            !service_->PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50),
                                &m)) {
            continue;
        }
        // The size must match exactly before the bytes are copied into the struct.
        if (m.command != kOutboundRequest || m.data.size() != sizeof(OutboundDiagRequest)) {
            continue;
        }
        OutboundDiagRequest r;
        std::memcpy(&r, m.data.data(), sizeof(r));
        // Anything but a read of one DID, 22 hi lo, is dropped without an answer or a record.
        if (r.ADataBufferLength != 3 || r.ADataBuffer[0] != 0x22) {
            continue;
        }
        const uint16_t did = static_cast<uint16_t>(r.ADataBuffer[1] << 8 | r.ADataBuffer[2]);
        EcuScript script;
        bool known;
        {
            // The request is recorded before the lookup, so targets without a script show up in
            // Requests() too. The script is copied so that the answers go out without the lock
            // held.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.emplace_back(r.TargetAddress, did);
            const auto it = ecus_.find(r.TargetAddress);
            known = it != ecus_.end();
            if (known) {
                script = it->second;
            }
        }
        if (!known || script.mode == EcuScript::Mode::kSilent) {
            continue;
        }
        if (script.mode == EcuScript::Mode::kStatus2) {
            Answer(r.TargetAddress, r.AppID, 2, {});
            continue;
        }
        // The exclusive-or with a nonzero value makes the AppID differ from the request's, and the
        // data names DID 1234, so these answers come from another request by both marks.
        for (int i = 0; i < script.staleFirst; ++i) {
            Answer(r.TargetAddress, r.AppID ^ 0x5A5A, 0, {0x62, 0x12, 0x34, 0xEE, 0xEE});
        }
        const auto value = script.dids.find(did);
        if (value == script.dids.end()) {
            Answer(r.TargetAddress, r.AppID, script.negativeStatus, {0x7F, 0x22, 0x31});
            continue;
        }
        // A positive answer repeats the DID after 62: a request 22 F1 88 gets 62 F1 88 and then
        // the value.
        std::vector<uint8_t> data = {0x62, r.ADataBuffer[1], r.ADataBuffer[2]};
        data.insert(data.end(), value->second.begin(), value->second.end());
        Answer(r.TargetAddress, r.AppID, 0, data);
    }
}

// A failed ASSERT here keeps the test body from running.
void LogWriterTest::SetUp() {
    MakeCacheDirs();
    ASSERT_TRUE(WriteProvisioning());
    ASSERT_TRUE(cert_.Ok());
    qel::CopyBounded(vindata, kVin);
    schema_ = WriteSnapshotSchema(dir_);
}

// The tree stays in the fixture, so a test can call OVRA_CreateDIL on it again without reading the
// ODL anew.
int LogWriterTest::Write(const std::string& odl, bool available,
                         const std::vector<uint32_t>& dtcs) {
    EXPECT_TRUE(ReadOdl(&tree_, odl));
    SetAvailable(&tree_, available, dtcs);
    return OVRA_CreateDIL(&tree_);
}

void LogWriterTest::ExpectSound() {
    ExpectSoundLogAndBody(kDilLogFile, kDilBodyFile, schema_);
}

bool ReadOdl(odl_parsing* tree, const std::string& text) {
    return OVRA_ODL_ReadTree(tree, text.data(), text.size()) == 0;
}

// The list replaces each node's earlier DTCs, also when the node is marked unavailable.
void SetAvailable(odl_parsing* tree, bool available, const std::vector<uint32_t>& dtcs) {
    for (odl_network& n : tree->networks) {
        for (odl_spec_category& c : n.categories) {
            for (odl_node& node : c.nodes) {
                node.available = available ? 1 : 0;
                node.dtcs = dtcs;
            }
        }
    }
}

}  // namespace vlog_test
