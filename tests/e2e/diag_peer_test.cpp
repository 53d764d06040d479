// The diagnostic services of the simulator against the unit's own
// diagnostic-service client: the test is the unit, its client functions send
// to the peers, and the journal shows what the service read and checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mc_inbox.h"
#include "platform/mc_queue.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim/peer_registry.h"
#include "tools/sim/peers/diag_service.h"
#include "tools/sim/peers/outbound_diag_service.h"
#include "tools/sim/scenario.h"
#include "vehicle_data/diag_client.h"
#include "vehicle_data/diag_length_tables.h"
#include "vehicle_data/diag_records.h"
#include "vehicle_data/diag_responses.h"

using namespace quarv_sim;
using e2e::kWait;

namespace {

// The shape shared by the unit's response functions: status, transactionId, data, data length. The
// tests take a return of 0 as sent.
typedef int (*ResponseOp)(uint32_t, uint8_t, const uint8_t*, uint16_t);

// Ties a response function to the id it answers. `did` decides both where the expected length is
// looked up and how the answer travels: a DID answer arrives under the shared command
// kDidResponse, a routine answer under its own id.
struct Op {
    uint32_t id;
    ResponseOp fn;
    bool did;
};

// The id is pasted into the function name, so an id in the unit's lists without a matching
// response function stops the build. The trailing comma lets the two lists follow one another in
// kOps.
#define DIAG_PEER_ROUTINE_OP(id) {id, &OVRA_DiagResponse_##id, false},
#define DIAG_PEER_DID_OP(id) {id, &OVRA_DiagResponse_##id, true},
// Filled from the unit's own id lists, so an id added there is tested without a change here.
const Op kOps[] = {OVRA_DIAG_ROUTINE_RESPONSE_IDS(DIAG_PEER_ROUTINE_OP)
                       OVRA_DIAG_DID_RESPONSE_IDS(DIAG_PEER_DID_OP)};
#undef DIAG_PEER_ROUTINE_OP
#undef DIAG_PEER_DID_OP

// The unit's own expected length of `id`.
int UnitLength(uint32_t id, bool did) {
    // Routines and DIDs are looked up in separate tables, so an id counts only together with its
    // kind.
    const DiagLengthRow* rows = did ? g_DidMsgLengthTable : g_DiagMsgLengthTable;
    const size_t n = did ? g_DidMsgLengthTableRows : g_DiagMsgLengthTableRows;
    for (size_t i = 0; i < n; ++i) {
        if (rows[i].id == id) {
            return rows[i].length;
        }
    }
    // Not 0, because 0 is a real length: the service expects it for an answer without data, such
    // as that of routine 146.
    return -1;
}

// Repeatable test data that differs with the seed, so one answer's bytes are unlikely to pass for
// another's. Seed 33 starts at 33 * 31 + 1 = 1024, which is 0 as a byte, and goes on 7, 14, 21.
// The step of 7 is odd, so no value repeats within 256 bytes.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
    }
    return b;
}

// Runs just the two diagnostic peers. The test sends through the unit's client functions and,
// where it has to receive, reads the unit's queue through UnitQueue.
ScenarioOptions DiagOnly() {
    ScenarioOptions o;  // no unit: the test is the unit
    o.peers = {DiagServicePeer::kQueue, OutboundDiagPeer::kQueue};
    return o;
}

// gtest builds a new fixture for each test, so every test has its own Scenario. The exact counts
// of answers, DTC requests and notices in the tests rely on this.
class DiagPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps gtest from running the test body, so the tests can use
        // diag_ without checking it.
        ASSERT_TRUE(sim_.Start()) << sim_.Error();
        diag_ = sim_.Peer<DiagServicePeer>();
        ASSERT_NE(diag_, nullptr);
    }

    // The next message `command` the service received after `mark`.
    SimMessage Arrival(uint32_t command, uint64_t mark) {
        // Take `mark` before sending. A mark taken afterwards may already lie behind the message,
        // and the wait would then run out.
        const auto m = sim_.WaitFor(Received(DiagServicePeer::kQueue, command), kWait, mark);
        EXPECT_TRUE(m) << "command " << command << " did not reach the service";
        // EXPECT_TRUE doesn't leave the function, so a missing message yields an empty SimMessage
        // and not a dereferenced empty optional. The caller's field checks then fail as well.
        return m ? *m : SimMessage{};
    }

    // A message the unit's client would never send, straight to the service.
    static void SendRaw(uint32_t command, const std::vector<uint8_t>& payload) {
        // Goes past the client and its checks. ASSERT_NE leaves only this helper; a caller whose
        // message was not sent goes on and fails in Arrival.
        McHandle h = McOpenSender(DiagServicePeer::kQueue);
        ASSERT_NE(h, nullptr);
        // EXPECT and not ASSERT, so that the handle is closed even when the send fails.
        EXPECT_EQ(McSend(h, DiagServicePeer::kQueue, command, static_cast<uint32_t>(payload.size()),
                         payload.data()),
                  QEL_STATUS_SUCCESS);
        McClose(h);
    }

    Scenario sim_{DiagOnly()};
    // Borrowed from sim_, which must outlive it; set in SetUp once the scenario has started.
    DiagServicePeer* diag_ = nullptr;
};

// The names are written out here and not taken from the peers' kQueue constants, so a changed
// constant can't carry the test along with it.
TEST(DiagPeerRegistry, BothServicesArePeers) {
    const std::vector<std::string> q = PeerRegistry::Instance().Queues();
    for (const char* name : {"VS_DiagService", "VS_OutBoundDiagService"}) {
        EXPECT_NE(std::find(q.begin(), q.end(), name), q.end()) << name;
    }
}

// Holds the unit's length table against the service's: the data is sized by the unit's table, and
// the service judges what arrives by its own.
TEST_F(DiagPeer, EveryResponseOperationSendsTheLengthTheServiceExpects) {
    size_t sent = 0;
    for (const Op& op : kOps) {
        SCOPED_TRACE(op.id);
        const int length = UnitLength(op.id, op.did);
        // Must stop the test here: -1 converted to size_t below would ask for an enormous vector.
        ASSERT_GE(length, 0) << "the unit has no length for its own operation";
        const std::vector<uint8_t> data = Bytes(static_cast<size_t>(length), op.id);
        // Cut to one byte, so the ids spread over the range of a transactionId: routine 146 gives
        // 438, sent as 182, and DID 173 gives 519, sent as 7.
        const uint8_t tid = static_cast<uint8_t>(op.id * 3);
        const uint64_t mark = sim_.Mark();
        ASSERT_EQ(op.fn(kDiagStatusSuccess, tid, data.data(), static_cast<uint16_t>(length)), 0);
        ++sent;
        // The DID answers share one command, so only the routineId field checked below tells which
        // DID was answered.
        const SimMessage m = Arrival(op.did ? DiagServicePeer::kDidResponse : op.id, mark);
        EXPECT_TRUE(m.sizeOk) << m.Describe();
        EXPECT_EQ(m.Field("check"), "ok");
        EXPECT_EQ(m.Field("routineId"), std::to_string(op.id));
        EXPECT_EQ(m.Field("expected"), std::to_string(length));
        EXPECT_EQ(m.Field("transactionId"), std::to_string(tid));
        EXPECT_EQ(m.Field("data"), DiagServicePeer::HexBytes(data, 0, data.size()));
        EXPECT_EQ(m.name, op.did ? "VS_DIAG_DID_RESPONSE" : "routine answer");
    }
    const auto answers = diag_->Answers();
    // The peer keeps what it received since the start; equal counts show that no answer was lost
    // or recorded twice.
    ASSERT_EQ(answers.size(), sent);
    for (const auto& a : answers) {
        EXPECT_TRUE(a.lengthOk) << a.id;
        EXPECT_EQ(a.status, kDiagStatusSuccess);
    }
    // Ids the service never asks for have no length on either side.
    for (uint32_t id : {128u, 147u}) {
        EXPECT_FALSE(DiagServicePeer::ExpectedLength(id, false)) << id;
        EXPECT_LT(UnitLength(id, false), 0) << id;
    }
    // 153 lies between 151 and 200, the DID ids the client sends notices for, and still has no
    // answer length.
    EXPECT_FALSE(DiagServicePeer::ExpectedLength(153, true));
    EXPECT_FALSE(DiagServicePeer::ExpectedLength(173, false)) << "a DID id is no routine id";
}

TEST_F(DiagPeer, AWrongLengthIsFlagged) {
    // The expected values are text because journal fields are compared as strings; "none" stands
    // where the service has no length for the id.
    struct Case {
        const char* what;
        bool did;
        uint32_t id;
        uint16_t length;
        const char* expected;
        const char* check;
    };
    // 4062 is the most data a routine record holds: 4 bytes of routineId, 4 of status, 1 of
    // transactionId and 2 of messageLength make 11, and 11 + 4062 is the record's 4073.
    const Case cases[] = {
        {"one byte short", false, 19, 23, "24", "messageLength 23, expected 24 for routine 19"},
        {"one byte long", false, 19, 25, "24", "messageLength 25, expected 24 for routine 19"},
        {"data for a dataless answer", false, 146, 1, "0",
         "messageLength 1, expected 0 for routine 146"},
        {"the whole buffer", false, 6001, 4062, "0",
         "messageLength 4062, expected 0 for routine 6001"},
        {"short DID answer", true, 173, 31, "32", "messageLength 31, expected 32 for DID 173"},
        {"ESN of 24 bytes", true, 190, 24, "16", "messageLength 24, expected 16 for DID 190"},
        {"routine without an answer", false, 128, 0, "none", "no answer length for routine 128"},
        {"routine id as DID", true, 19, 24, "none", "no answer length for DID 19"},
        {"DID id as routine", false, 173, 32, "none", "no answer length for routine 173"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> data = Bytes(c.length, c.id);
        const uint64_t mark = sim_.Mark();
        // The generic senders hold the answer only to the record's buffer.
        const int rc = c.did ? OVRA_DiagSendDidResponse(0, 9, data.data(), c.length, c.id)
                             : OVRA_DiagSendResponse(0, 9, data.data(), c.length, c.id);
        // The client must accept these lengths; otherwise nothing would reach the service and its
        // check would go untested.
        ASSERT_EQ(rc, 0);
        const SimMessage m = Arrival(c.did ? DiagServicePeer::kDidResponse : c.id, mark);
        EXPECT_FALSE(m.sizeOk) << m.Describe();
        EXPECT_EQ(m.Field("expected"), c.expected);
        EXPECT_EQ(m.Field("check"), c.check);
        // The service reports the length that was sent, not the one it expected.
        EXPECT_EQ(m.Field("messageLength"), std::to_string(c.length));
    }
    const auto answers = diag_->Answers();
    // A wrong answer is still recorded, with lengthOk false, and not dropped.
    ASSERT_EQ(answers.size(), sizeof(cases) / sizeof(cases[0]));
    for (const auto& a : answers) {
        EXPECT_FALSE(a.lengthOk) << a.id;
    }
}

TEST_F(DiagPeer, RecordsTheUnitsClientCouldNotSendAreFlagged) {
    // A routine record one byte short.
    std::vector<uint8_t> shortRecord = DiagServicePeer::RoutineRecord(146, 0, 1, {});
    // 4073 - 1 gives the 4072 bytes named in the check text below.
    shortRecord.pop_back();
    uint64_t mark = sim_.Mark();
    SendRaw(146, shortRecord);
    SimMessage m = Arrival(146, mark);
    EXPECT_FALSE(m.sizeOk);
    EXPECT_EQ(m.Field("check"), "record of 4072 bytes, expected 4073");

    // Right length, but the record names another routine and carries bytes behind its data.
    std::vector<uint8_t> odd = DiagServicePeer::RoutineRecord(20, 0, 1, {});
    // The record carries no data, so messageLength is 0 and its last byte lies behind the data,
    // where zeros are expected.
    odd.back() = 0xEE;
    mark = sim_.Mark();
    SendRaw(146, odd);
    m = Arrival(146, mark);
    // sizeOk speaks of lengths only. The data length of 0 is what routine 146 should have, so the
    // wrong id and the stray byte show up in `check` alone.
    EXPECT_TRUE(m.sizeOk) << "the length is right";
    EXPECT_EQ(m.Field("check"),
              "routineId 20 differs from the command; bytes behind messageLength not zero");

    // A DTC request of 7 bytes changes no bit.
    mark = sim_.Mark();
    // Read as two little-endian 32-bit values this would be bit 4 and state 1, with the last byte
    // missing. Had it been applied, the status would be 0x10 and not 0.
    SendRaw(DiagServicePeer::kSetDtcStatus, {4, 0, 0, 0, 1, 0, 0});
    m = Arrival(DiagServicePeer::kSetDtcStatus, mark);
    EXPECT_FALSE(m.sizeOk);
    EXPECT_EQ(m.name, "VS_DIAG_SET_DTC_STATUS");
    EXPECT_EQ(diag_->DtcStatus(), 0u);
    EXPECT_TRUE(diag_->DtcRequests().empty());

    // An outbound request that claims more bytes than its buffer holds.
    std::vector<uint8_t> outbound(DiagServicePeer::kOutboundRequestSize, 0);
    // The length stands in the first two bytes, low byte first: 0x00, 0x10 is 0x1000.
    outbound[0] = 0x00;
    outbound[1] = 0x10;  // 4096
    mark = sim_.Mark();
    SendRaw(DiagServicePeer::kOutboundRequest, outbound);
    m = Arrival(DiagServicePeer::kOutboundRequest, mark);
    EXPECT_FALSE(m.sizeOk);
    EXPECT_EQ(m.Field("length"), "4096");
    // Unlike the short DTC request, this one is kept in the list and only marked, so a reader of
    // OutboundRequests has to look at lengthOk.
    ASSERT_EQ(diag_->OutboundRequests().size(), 1u);
    EXPECT_FALSE(diag_->OutboundRequests()[0].lengthOk);
}

TEST_F(DiagPeer, AnswersAreDecoded) {
    std::vector<uint8_t> version(32, 0);
    // Copies the six characters without a terminator; the zeros already in the buffer end the
    // text.
    std::memcpy(version.data(), "24.1.7", 6);
    uint64_t mark = sim_.Mark();
    // 0xFF is the largest transactionId; it must come out as 255 and not as a negative number.
    ASSERT_EQ(OVRA_DiagResponse_173(kDiagStatusSuccess, 0xFF, version.data(), 32), 0);
    SimMessage m = Arrival(DiagServicePeer::kDidResponse, mark);
    EXPECT_EQ(m.Field("request"), "OVRA_DIAG_OS_VERSION_DATA");
    EXPECT_EQ(m.Field("text"), "24.1.7");
    EXPECT_EQ(m.Field("transactionId"), "255");

    // The CRC travels low byte first, so these bytes read as 0x12345678.
    const uint8_t crc[4] = {0x78, 0x56, 0x34, 0x12};
    mark = sim_.Mark();
    // A failed answer still carries its full four bytes, and the service decodes them like those
    // of a successful one.
    ASSERT_EQ(OVRA_DiagResponse_32(kDiagStatusFailure, 2, crc, 4), 0);
    m = Arrival(32, mark);
    EXPECT_EQ(m.Field("request"), "OVRA_DIAG_GET_PROVISION_CRC");
    EXPECT_EQ(m.Field("crc"), "0x12345678");
    EXPECT_EQ(m.Field("status"), "128");

    // 384 bytes are 16 slots of 24, so the second slot begins at byte 24.
    std::vector<uint8_t> parts(384, 0);
    std::memcpy(parts.data(), "QPN-FIRST", 9);
    std::memset(parts.data() + 24, 'A', 24);  // fills its slot, no terminator
    mark = sim_.Mark();
    ASSERT_EQ(OVRA_DiagResponse_148(kDiagStatusSuccess, 3, parts.data(), 384), 0);
    m = Arrival(148, mark);
    EXPECT_TRUE(m.sizeOk);
    EXPECT_EQ(m.Field("slot1"), "QPN-FIRST");
    EXPECT_EQ(m.Field("slot2"), std::string(24, 'A'));
    EXPECT_EQ(m.Field("slot3"), "");
}

// Keeps the expected status word next to the peer's and compares the whole word after each
// request, so a request that disturbs another bit is noticed.
TEST_F(DiagPeer, DtcBitsFourToSevenAreSetAndCleared) {
    uint32_t expected = 0;
    for (uint32_t bit = 4; bit <= 7; ++bit) {
        const uint64_t mark = sim_.Mark();
        ASSERT_EQ(OVRA_DiagSetDtcStatus(bit, 1), 0);
        // Waiting for the arrival comes first; DtcStatus read straight after the send could still
        // hold the old word.
        const SimMessage m = Arrival(DiagServicePeer::kSetDtcStatus, mark);
        EXPECT_TRUE(m.sizeOk);
        EXPECT_EQ(m.Field("bit"), std::to_string(bit));
        EXPECT_EQ(m.Field("state"), "1");
        // The word grows 0x10, 0x30, 0x70, 0xF0.
        expected |= 1u << bit;
        EXPECT_EQ(diag_->DtcStatus(), expected);
    }
    EXPECT_EQ(diag_->DtcStatus(), 0xF0u);
    // Cleared in the order a completed USB provisioning clears them.
    for (uint32_t bit : {5u, 4u, 7u, 6u}) {
        const uint64_t mark = sim_.Mark();
        ASSERT_EQ(OVRA_DiagSetDtcStatus(bit, 0), 0);
        const SimMessage m = Arrival(DiagServicePeer::kSetDtcStatus, mark);
        EXPECT_EQ(m.Field("state"), "0");
        // Clearing 5, 4, 7, 6 takes 0xF0 through 0xD0, 0xC0 and 0x40 to 0.
        expected &= ~(1u << bit);
        EXPECT_EQ(diag_->DtcStatus(), expected);
    }
    EXPECT_EQ(diag_->DtcStatus(), 0u);
    const auto requests = diag_->DtcRequests();
    ASSERT_EQ(requests.size(), 8u);
    // Entries 0 to 3 are the sets, so entry 4 is the first clear, that of bit 5.
    EXPECT_EQ(requests[4].bit, 5u);
    EXPECT_EQ(requests[4].state, 0u);
}

TEST_F(DiagPeer, IdNoticesOnlyForDidIds) {
    const uint64_t mark = sim_.Mark();
    // 150 and 201 lie just outside the accepted ids, 151 and 200 at their ends. The client itself
    // refuses the outer two, and the count of two notices below shows that they were not sent.
    EXPECT_EQ(OVRA_DiagSendDidId(150), kDiagIdOutOfRange);
    EXPECT_EQ(OVRA_DiagSendDidId(201), kDiagIdOutOfRange);
    ASSERT_EQ(OVRA_DiagSendDidId(151), 0);
    ASSERT_EQ(OVRA_DiagSendDidId(200), 0);
    // Waits for the notice sent last, so that both have arrived before they are counted.
    ASSERT_TRUE(sim_.WaitFor(MessageMatch{DiagServicePeer::kQueue,
                                          DiagServicePeer::kIdNotice,
                                          std::nullopt,
                                          std::nullopt,
                                          Direction::kReceived,
                                          {{"id", "200"}}},
                             kWait, mark));
    const auto notices = sim_.GetJournal().Matching(
        Received(DiagServicePeer::kQueue, DiagServicePeer::kIdNotice), mark);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].name, "VS_DIAG_ID_NOTICE");
    EXPECT_EQ(notices[0].Field("id"), "151");
    EXPECT_TRUE(notices[0].sizeOk);
    EXPECT_EQ(diag_->IdNotices(), (std::vector<uint32_t>{151, 200}));
}

// Plays the unit's main thread: receives what the services send it.
class UnitQueue {
  public:
    // A constructor can't return an error, so a failed open leaves inbox_ null. Check Ok() before
    // the first Next(), which uses inbox_ unchecked.
    UnitQueue() {
        eQelStatus st = QEL_STATUS_SUCCESS;
        inbox_ = qel::Inbox::Open(kUnitQueue, &st);
    }
    bool Ok() const { return inbox_ != nullptr; }
    std::optional<qel::Message> Next() {
        qel::Message m;
        // Gives up after kWait, so a message that doesn't come fails the test and doesn't hang it.
        if (!inbox_->PopUntil(std::chrono::steady_clock::now() + kWait, &m)) {
            return std::nullopt;
        }
        return m;
    }

  private:
    std::unique_ptr<qel::Inbox> inbox_;
};

TEST_F(DiagPeer, RoutineRequestsReachTheUnitInTheServicesRecord) {
    UnitQueue unit;
    ASSERT_TRUE(unit.Ok());
    // Sends in the service's name; that is why the received message shows VS_DiagService as its
    // source.
    PeerContext ctx = sim_.Context(DiagServicePeer::kQueue);
    const std::vector<uint8_t> provision = Bytes(10, 33);
    ASSERT_TRUE(diag_->Request(ctx, 33, 0x5A, provision));
    // One byte more than the 4062 the buffer holds. The single sent message found in the journal
    // below shows that the refused request was not sent.
    EXPECT_FALSE(diag_->Request(ctx, 33, 1, std::vector<uint8_t>(4063, 1)))
        << "longer than the record's buffer";

    const auto got = unit.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->command, 33u);
    EXPECT_EQ(got->source, "VS_DiagService");
    // The record has its full size although only 10 bytes of data are used.
    ASSERT_EQ(got->data.size(), sizeof(DiagRoutineMessage));
    DiagRoutineMessage rec;
    std::memcpy(&rec, got->data.data(), sizeof(rec));
    // Copied into locals because EXPECT_EQ binds references, and the wider fields need not be
    // aligned inside the record. transactionId is a single byte and can be compared in place.
    const uint32_t routineId = rec.routineId;
    const uint32_t statusCode = rec.statusCode;
    const uint16_t messageLength = rec.messageLength;
    EXPECT_EQ(routineId, 33u);
    EXPECT_EQ(statusCode, 0u);
    EXPECT_EQ(rec.transactionId, 0x5A);
    EXPECT_EQ(messageLength, 10u);
    EXPECT_EQ(std::memcmp(rec.messageBuffer, provision.data(), provision.size()), 0);

    const auto sent = sim_.GetJournal().Matching(MessageMatch{
        kUnitQueue, 33u, std::string(DiagServicePeer::kQueue), std::nullopt, Direction::kSent, {}});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "OVRA_DIAG_SET_PROVISION_DATA");
    EXPECT_TRUE(sent[0].sizeOk);
    // 0x5A in decimal.
    EXPECT_EQ(sent[0].Field("transactionId"), "90");
    EXPECT_EQ(sent[0].Field("data"), DiagServicePeer::HexBytes(provision, 0, provision.size()));
}

TEST_F(DiagPeer, OutboundRequestIsRecordedAndAnsweredByTheOutboundService) {
    OutboundDiagRequest req;
    // Clears the whole struct, so the fields and buffer bytes not set below go out as zeros.
    std::memset(&req, 0, sizeof(req));
    req.ADataBufferLength = 3;
    req.SourceAddress = 0xD0;
    req.TargetAddress = 0x26;
    req.ADataBuffer[0] = 0x22;
    req.ADataBuffer[1] = 0xD1;
    req.ADataBuffer[2] = 0x00;
    std::snprintf(req.appName, sizeof(req.appName), "%s", "USBUPDT_MID");
    req.AppID = 0x726;
    const uint64_t mark = sim_.Mark();
    ASSERT_EQ(sendOutboundDiagRequestfromApptoDiag(req), 0);
    const SimMessage m = Arrival(DiagServicePeer::kOutboundRequest, mark);
    EXPECT_TRUE(m.sizeOk);
    EXPECT_EQ(m.name, "VS_DIAG_OUTBOUND_REQUEST");
    EXPECT_EQ(m.Field("length"), "3");
    EXPECT_EQ(m.Field("sourceAddress"), "0xD0");
    EXPECT_EQ(m.Field("targetAddress"), "0x26");
    EXPECT_EQ(m.Field("data"), "22D100");
    EXPECT_EQ(m.Field("appName"), "USBUPDT_MID");
    EXPECT_EQ(m.Field("appId"), "0x726");
    const auto requests = diag_->OutboundRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].lengthOk);

    UnitQueue unit;
    ASSERT_TRUE(unit.Ok());
    OutboundDiagPeer* outbound = sim_.Peer<OutboundDiagPeer>();
    ASSERT_NE(outbound, nullptr);
    PeerContext ctx = sim_.Context(OutboundDiagPeer::kQueue);
    // The answer is built from the recorded request: it keeps the AppID 0x726 and swaps the
    // addresses, so 0xD0 to 0x26 comes back as 0x26 to 0xD0.
    const OutboundDiagPeer::Answer answer =
        OutboundDiagPeer::AnswerTo(requests[0], 0, {0x62, 0xD1, 0x00, 0x01});
    ASSERT_TRUE(outbound->SendAnswer(ctx, answer));
    OutboundDiagPeer::Answer tooLong = answer;
    // One byte beyond the answer's buffer; the peer must refuse it, and the journal below must
    // hold one sent answer only.
    tooLong.data.assign(OutboundDiagPeer::kAnswerDataBytes + 1, 0x62);
    EXPECT_FALSE(outbound->SendAnswer(ctx, tooLong));

    const auto got = unit.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->command, 0xF00Au);
    EXPECT_EQ(got->source, "VS_OutBoundDiagService");
    // The data starts at byte 16, which leaves 4095 bytes for it; the message has this size even
    // for four bytes of data.
    ASSERT_EQ(got->data.size(), 4111u);
    EXPECT_EQ(ReadU32(got->data, 0), 0u);
    EXPECT_EQ(ReadU32(got->data, 4), 0x726u);
    EXPECT_EQ(DiagServicePeer::ReadU16(got->data, 8), 4u);
    EXPECT_EQ(got->data[10], 0x26) << "from the ECU";
    EXPECT_EQ(got->data[11], 0xD0) << "to the unit";
    // Reads one byte more than the four sent, to see that zeros follow the data.
    EXPECT_EQ(DiagServicePeer::HexBytes(got->data, 16, 5), "62D1000100");

    const auto sent = sim_.GetJournal().Matching(MessageMatch{kUnitQueue,
                                                              0xF00Au,
                                                              std::string(OutboundDiagPeer::kQueue),
                                                              std::nullopt,
                                                              Direction::kSent,
                                                              {}});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "VS_DIAG_OUTBOUND_RESPONSE");
    EXPECT_TRUE(sent[0].sizeOk);
    EXPECT_EQ(sent[0].Field("appId"), "0x726");
    // The journal shows only the four bytes the length field covers, without the fill.
    EXPECT_EQ(sent[0].Field("data"), "62D10001");
}

}  // namespace
