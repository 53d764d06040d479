// Routine requests that are not what the diagnostic service sends: empty,
// cut, claiming more data than they carry, longer than the record, or of ids
// the unit has no handler for. Each is answered as a request that could not
// be read (or not at all), the unit reads nothing beyond what arrived (the
// unit runs with the address sanitizer) and goes on answering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/e2e/diag_unit_support.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim/peers/diag_service.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;
using namespace diag_e2e;
using e2e::kWait;

namespace {

constexpr size_t kRecord = DiagServicePeer::kRoutineRecordSize;
constexpr size_t kHeader = DiagServicePeer::kRoutineDataOffset;

// What a routine answers when its request can't be read.
struct Refusal {
    uint32_t id;
    bool answered;
    std::vector<uint8_t> data;  // the answer's data; for 148 and 149 only its length counts
};
const std::vector<Refusal>& Refusals() {
    static const std::vector<Refusal> r = {
        {17, true, std::vector<uint8_t>(24, 0)},
        {19, false, {}},
        {31, false, {}},
        {32, true, std::vector<uint8_t>(4, 0)},
        {33, true, {}},
        {146, true, {}},
        {148, true, std::vector<uint8_t>(384, 0)},
        {149, true, std::vector<uint8_t>(384, 0)},
        {173, false, {}},
        {174, false, {}},
        {178, false, {}},
        {190, false, {}},
    };
    return r;
}

// The request data a routine takes.
std::vector<uint8_t> RequestData(uint32_t id) {
    if (id == 31) {
        return {1};  // the boot loader
    }
    if (id == 33) {
        return ProvisionData(21);
    }
    return {};
}

std::vector<uint8_t> Record(uint32_t id, uint8_t tid, const std::vector<uint8_t>& data) {
    return DiagServicePeer::RoutineRecord(id, 0, tid, data);
}

struct Form {
    const char* what;
    // The payload for routine `id` with transactionId `tid`.
    std::vector<uint8_t> (*make)(uint32_t id, uint8_t tid);
    bool readable;  // a routine record the unit must take as such
};

const Form kForms[] = {
    {"empty", [](uint32_t, uint8_t) { return std::vector<uint8_t>(); }, false},
    {"one byte",
     [](uint32_t id, uint8_t) { return std::vector<uint8_t>{static_cast<uint8_t>(id)}; }, false},
    {"header cut short",
     [](uint32_t id, uint8_t tid) {
         std::vector<uint8_t> p = Record(id, tid, RequestData(id));
         p.resize(kHeader - 1);
         return p;
     },
     false},
    {"header and data exactly",
     [](uint32_t id, uint8_t tid) {
         std::vector<uint8_t> p = Record(id, tid, RequestData(id));
         p.resize(kHeader + RequestData(id).size());
         return p;
     },
     true},
    {"whole record", [](uint32_t id, uint8_t tid) { return Record(id, tid, RequestData(id)); },
     true},
    {"length field beyond the payload",
     [](uint32_t id, uint8_t tid) {
         std::vector<uint8_t> p = Record(id, tid, RequestData(id));
         p.resize(kHeader + 40);
         p[9] = 200;  // messageLength 200, 40 bytes carried
         p[10] = 0;
         return p;
     },
     false},
    {"length field beyond the record",
     [](uint32_t id, uint8_t tid) {
         std::vector<uint8_t> p = Record(id, tid, RequestData(id));
         p[9] = 0xFF;  // messageLength 65535
         p[10] = 0xFF;
         return p;
     },
     false},
    {"longer than the record",
     [](uint32_t id, uint8_t tid) {
         std::vector<uint8_t> p = Record(id, tid, RequestData(id));
         p.resize(kRecord + 1, 0x77);
         return p;
     },
     false},
};

class DiagMalformed : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallRecord("LU5T-APP-12", "LUMO3_9.9.9", "Application");
        InstallRecord("QPN-UT-1", "1.0", "Utility");
        ASSERT_TRUE(qel_test::WriteStoreBytes(kProvisionDataOffset, ProvisionData(20)));
        ASSERT_TRUE(SetProvisioned(1, 1));
        ASSERT_TRUE(sim_.Start()) << sim_.Error();
        ASSERT_TRUE(sim_.WaitFor(
            Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete), kWait));
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& m : sim_.GetJournal().All()) {
                std::printf("%s\n", m.Describe().c_str());
            }
            std::printf("%s\n", sim_.UnitLog().c_str());
        }
    }
    // Every message the service got after `mark` with `command` and `tid`.
    std::vector<SimMessage> AnswersSince(uint64_t mark, uint32_t command, uint8_t tid) {
        MessageMatch m = Received(DiagServicePeer::kQueue, command);
        m.fields = {{"transactionId", std::to_string(tid)}};
        return sim_.GetJournal().Matching(m, mark);
    }
    // Waits for the answer to a request of the main thread sent after
    // everything before: what came before it has been handled.
    void Barrier() { ASSERT_TRUE(tester_.Ask(148)) << "the unit stopped answering"; }

    Scenario sim_{QuarvOptions()};
    Tester tester_{&sim_};
};

TEST_F(DiagMalformed, EveryFormOfEveryRoutineIsAnsweredAsAnUnreadableOrAReadableRequest) {
    for (const Refusal& r : Refusals()) {
        for (const Form& f : kForms) {
            SCOPED_TRACE(std::to_string(r.id) + ", " + f.what);
            const uint8_t tid = tester_.NextTransaction();
            const std::vector<uint8_t> payload = f.make(r.id, tid);
            // A refusal carries the transactionId the payload holds, 0 when it holds none.
            const uint8_t answerTid = payload.size() > 8 ? tid : 0;
            const uint64_t mark = sim_.Mark();
            tester_.SendRaw(r.id, payload);
            const uint32_t command = AnswerCommand(r.id);
            if (f.readable) {
                MessageMatch answer = Received(DiagServicePeer::kQueue, command);
                answer.fields = {{"transactionId", std::to_string(tid)}};
                const auto m = sim_.WaitFor(answer, kWait, mark);
                ASSERT_TRUE(m) << "a readable request was not answered";
                EXPECT_TRUE(m->sizeOk) << m->Describe();
                const uint32_t expected = r.id == 146 ? 128u : 0u;  // the unit is provisioned
                EXPECT_EQ(m->Field("status"), std::to_string(expected)) << m->Describe();
                continue;
            }
            Barrier();
            const auto answers = AnswersSince(mark, command, answerTid);
            if (!r.answered) {
                EXPECT_TRUE(answers.empty()) << answers.front().Describe();
                continue;
            }
            ASSERT_EQ(answers.size(), 1u);
            const SimMessage& m = answers.front();
            EXPECT_TRUE(m.sizeOk) << m.Describe();
            EXPECT_EQ(m.Field("status"), "128") << m.Describe();
            if (r.id == 148 || r.id == 149) {
                EXPECT_EQ(AnswerData(m).size(), 384u);
            } else {
                EXPECT_EQ(AnswerData(m), r.data);
            }
        }
    }
    EXPECT_EQ(qel_test::ReadStoreBytes(kProvisionDataOffset, kProvisionDataBytes),
              ProvisionData(21))
        << "only the readable set-provision-data requests stored their block";
    EXPECT_TRUE(sim_.UnitRunning());
}

TEST_F(DiagMalformed, IdsWithoutAHandlerAreNotAnswered) {
    for (uint32_t id : {16u, 18u, 20u, 128u, 147u, 150u, 6001u, 0xF007u, 0xFFFFu}) {
        SCOPED_TRACE(id);
        const uint8_t tid = tester_.NextTransaction();
        const uint64_t mark = sim_.Mark();
        tester_.SendRaw(id, Record(id, tid, {}));
        Barrier();
        MessageMatch any;
        any.queue = DiagServicePeer::kQueue;
        any.fields = {{"transactionId", std::to_string(tid)}};
        EXPECT_TRUE(sim_.GetJournal().Matching(any, mark).empty());
    }
    EXPECT_TRUE(sim_.UnitRunning());
}

}  // namespace
