/*
 * Pins down, byte for byte, what the diagnostic client puts on the service's queue, by binding
 * that queue in the test and reading what arrives. The expected answer lengths are written out
 * here a second time and compared with the client's own tables and with each response operation.
 * Expected records are assembled by hand rather than from the client's structs, so a layout change
 * can't slip through on both sides. That nothing was sent is shown by a marker message. The last
 * test leaves the queue unbound to see the error results.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mc_inbox.h"
#include "platform/mc_queue.h"
#include "tests/platform/unitroot_support.h"
#include "tests/vehicle_data/vd_test_support.h"
#include "vehicle_data/diag_client.h"
#include "vehicle_data/diag_length_tables.h"
#include "vehicle_data/diag_records.h"
#include "vehicle_data/diag_responses.h"

namespace {

// An 11-byte header and room for 4062 bytes of answer data make 4073. These sizes are part of the
// message format, so a change in packing fails at compile time.
static_assert(sizeof(DiagRoutineMessage) == 4073, "routine record");
static_assert(sizeof(OutboundDiagRequest) == 4207, "outbound request");
static_assert(sizeof(DiagDtcStatus) == 8, "DTC status");
static_assert(sizeof(DiagIdNotice) == 4, "id notice");

// Lies outside the routine ids used here, which end at 6014, so the marker can't pass for one of
// their answers.
constexpr uint32_t kMarker = 0x7E57;

// Expected answer lengths of the service, written out by group.
struct LengthGroup {
    uint16_t length;
    // Both ends of a range belong to it; a single id is written with the same number twice.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

// Turns the groups into one entry for each id: length 4 with the range 194 to 196 gives three
// entries of 4. emplace refuses an id that is already there, so an id listed in two groups fails
// the test instead of being overwritten.
std::map<uint32_t, uint16_t> Expand(const std::vector<LengthGroup>& groups) {
    std::map<uint32_t, uint16_t> out;
    for (const LengthGroup& g : groups) {
        for (const auto& r : g.ranges) {
            for (uint32_t id = r.first; id <= r.second; ++id) {
                EXPECT_TRUE(out.emplace(id, g.length).second) << "id twice: " << id;
            }
        }
    }
    return out;
}

// Built on the first call and kept, so later calls return the same map and the duplicate check
// runs once, within whichever test asks first.
const std::map<uint32_t, uint16_t>& RoutineLengths() {
    static const std::map<uint32_t, uint16_t> lengths = Expand({
        {0, {{16, 16},   {20, 22},   {24, 25},     {28, 30},     {33, 33},     {35, 38},
             {45, 45},   {47, 54},   {56, 56},     {58, 58},     {60, 64},     {66, 66},
             {68, 70},   {73, 83},   {85, 86},     {88, 89},     {91, 97},     {99, 101},
             {103, 107}, {109, 110}, {112, 112},   {114, 119},   {121, 127},   {129, 135},
             {137, 143}, {146, 146}, {6001, 6001}, {6003, 6005}, {6008, 6008}, {6011, 6012}}},
        {1, {{27, 27}, {34, 34}, {44, 44}, {46, 46}, {84, 84}, {6006, 6007}}},
        {2, {{40, 43}, {120, 120}}},
        {3, {{23, 23}, {55, 55}, {136, 136}}},
        {4, {{26, 26}, {32, 32}, {65, 65}, {67, 67}, {111, 111}, {113, 113}}},
        {6, {{39, 39}, {59, 59}, {102, 102}}},
        {7, {{98, 98}}},
        {8, {{31, 31}, {87, 87}, {108, 108}, {144, 145}}},
        {12, {{57, 57}, {6013, 6013}}},
        {16, {{6009, 6010}, {6014, 6014}}},
        {18, {{90, 90}}},
        {24, {{17, 19}}},  // 17: the EOL version's 24 bytes
        {32, {{71, 71}}},
        {241, {{150, 150}}},
        {253, {{72, 72}, {6002, 6002}}},
        {384, {{148, 149}}},
    });
    return lengths;
}

// The same for the DID answers, kept apart because they have their own table and their own check
// function in the client.
const std::map<uint32_t, uint16_t>& DidLengths() {
    static const std::map<uint32_t, uint16_t> lengths = Expand({
        {1,
         {{151, 152},
          {157, 157},
          {163, 163},
          {166, 166},
          {175, 175},
          {182, 187},
          {189, 189},
          {197, 197}}},
        {2, {{181, 181}, {191, 191}}},
        {4, {{178, 178}, {192, 192}, {194, 196}}},
        {6, {{179, 180}}},
        {16, {{190, 190}}},
        {24, {{174, 174}}},
        {32, {{156, 156}, {173, 173}}},
    });
    return lengths;
}

typedef int (*ResponseOp)(uint32_t, uint8_t, const uint8_t*, uint16_t);

// One response operation with its id; the flag chooses the length map to look in and the command
// number to expect.
struct Op {
    uint32_t id;
    ResponseOp fn;
    bool did;
};

// The id list macro applies this to each id, and the number is pasted into the function name: 19
// becomes {19, &OVRA_DiagResponse_19, false}. The trailing comma belongs to the entry, which lets
// the two lists follow each other in the array.
#define VD_ROUTINE_OP(id) {id, &OVRA_DiagResponse_##id, false},
#define VD_DID_OP(id) {id, &OVRA_DiagResponse_##id, true},
const Op kOps[] = {OVRA_DIAG_ROUTINE_RESPONSE_IDS(VD_ROUTINE_OP)
                       OVRA_DIAG_DID_RESPONSE_IDS(VD_DID_OP)};
#undef VD_ROUTINE_OP
#undef VD_DID_OP

// The routine record as the service reads it, built byte by byte.
std::vector<uint8_t> RoutineBytes(uint32_t id, uint32_t status, uint8_t tid,
                                  const std::vector<uint8_t>& data) {
    // Starting from zeros fixes the unused tail as well, so leftover bytes behind a short answer
    // would show up in the comparison.
    std::vector<uint8_t> b(4073, 0);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: id 6001 is 0x1771 and becomes 71 17 00 00.
        b[i] = static_cast<uint8_t>(id >> (8 * i));
        b[4 + i] = static_cast<uint8_t>(status >> (8 * i));
    }
    b[8] = tid;
    // The length is two bytes, also lowest first: 4062 is 0x0FDE and becomes DE 0F. The data
    // follows at offset 11.
    b[9] = static_cast<uint8_t>(data.size());
    b[10] = static_cast<uint8_t>(data.size() >> 8);
    std::copy(data.begin(), data.end(), b.begin() + 11);
    return b;
}

// Writes two numbers of four bytes each, lowest byte first, so 4 and 1 give 04 00 00 00 01 00 00
// 00.
std::vector<uint8_t> Le32(uint32_t a, uint32_t b) {
    std::vector<uint8_t> out;
    for (uint32_t v : {a, b}) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    return out;
}

// The service's queue, bound by the test in place of the simulator's peer.
class DiagService : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        eQelStatus st = QEL_STATUS_SUCCESS;
        // Has to happen before any send, since the senders report an error when the queue is
        // missing.
        inbox_ = qel::Inbox::Open(kDiagServiceQueue, &st);
        ASSERT_TRUE(inbox_ != nullptr) << "status " << st;
    }

    // Takes one message off the queue. The ten-second limit turns a lost message into a failed
    // test rather than a hang.
    qel::Message Next() {
        qel::Message m;
        const bool got =
            inbox_->PopUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10), &m);
        EXPECT_TRUE(got) << "no message reached the service";
        return m;
    }

    // Nothing was sent since the last message: the next one is the test's marker.
    void ExpectNothingSent() {
        // Relies on the queue keeping its order: a message sent earlier by mistake would come out
        // first, with another command than the marker. The marker itself is consumed here, so the
        // queue is empty for the next step.
        McHandle h = McOpenSender(kDiagServiceQueue);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(McSend(h, "DiagTest", kMarker, 0, nullptr), QEL_STATUS_SUCCESS);
        McClose(h);
        const qel::Message m = Next();
        EXPECT_EQ(m.command, kMarker) << "unexpected message " << m.command;
        EXPECT_EQ(m.source, "DiagTest");
    }

    // Consumes exactly one message, so calls must follow the order of sending. The size is
    // compared separately to make a wrong length readable in the output.
    void ExpectMessage(uint32_t command, const std::vector<uint8_t>& bytes) {
        const qel::Message m = Next();
        EXPECT_EQ(m.command, command);
        EXPECT_EQ(m.source, "VS_DiagService");
        EXPECT_EQ(m.data.size(), bytes.size());
        EXPECT_TRUE(m.data == bytes) << "payload of command " << command << " differs";
    }

    std::unique_ptr<qel::Inbox> inbox_;
};

// Calls each operation with the right length, one byte more and one byte less. Only the first may
// send; the others must return 1 and leave the queue untouched.
TEST_F(DiagService, EveryResponseOperationHoldsItsAnswerToTheExpectedLength) {
    size_t routineOps = 0;
    size_t didOps = 0;
    for (const Op& op : kOps) {
        SCOPED_TRACE(op.id);
        const auto& table = op.did ? DidLengths() : RoutineLengths();
        const auto row = table.find(op.id);
        ASSERT_NE(row, table.end()) << "operation without an expected length";
        (op.did ? didOps : routineOps)++;
        const uint16_t length = row->second;
        // One byte more than the expected length, so that the call with length + 1 still points at
        // real data.
        const std::vector<uint8_t> data = vd_test::Pattern(length + 1u, op.id);
        const std::vector<uint8_t> exact(data.begin(), data.begin() + length);

        EXPECT_EQ(op.fn(kDiagStatusSuccess, static_cast<uint8_t>(op.id), exact.data(), length), 0);
        // A routine answer uses its id as the command number. DID answers share one command, and
        // the id is found only inside the record.
        ExpectMessage(op.did ? VS_DIAG_DID_RESPONSE : op.id,
                      RoutineBytes(op.id, kDiagStatusSuccess, static_cast<uint8_t>(op.id), exact));

        EXPECT_EQ(op.fn(kDiagStatusSuccess, 1, data.data(), length + 1), 1);
        // For an expected length of 0, length - 1 would turn into 65535 as a 16-bit number and no
        // longer mean one byte too few.
        if (length > 0) {
            EXPECT_EQ(op.fn(kDiagStatusSuccess, 1, data.data(), length - 1), 1);
        }
        ExpectNothingSent();
    }
    // The counts notice an operation dropped from the id lists. The length maps hold 147 and 27
    // ids, two more each, so a length may stand without an operation but not the reverse.
    EXPECT_EQ(routineOps, 145u);
    EXPECT_EQ(didOps, 25u);
}

// Compares the client's tables with the maps above, first by number of rows and then row by row,
// so a missing or added id fails as well as a wrong length.
TEST(DiagLengthTables, RowsAreTheServicesLengths) {
    ASSERT_EQ(g_DiagMsgLengthTableRows, RoutineLengths().size());
    for (size_t i = 0; i < g_DiagMsgLengthTableRows; ++i) {
        const auto row = RoutineLengths().find(g_DiagMsgLengthTable[i].id);
        ASSERT_NE(row, RoutineLengths().end()) << g_DiagMsgLengthTable[i].id;
        EXPECT_EQ(g_DiagMsgLengthTable[i].length, row->second) << row->first;
    }
    ASSERT_EQ(g_DidMsgLengthTableRows, DidLengths().size());
    for (size_t i = 0; i < g_DidMsgLengthTableRows; ++i) {
        const auto row = DidLengths().find(g_DidMsgLengthTable[i].id);
        ASSERT_NE(row, DidLengths().end()) << g_DidMsgLengthTable[i].id;
        EXPECT_EQ(g_DidMsgLengthTable[i].length, row->second) << row->first;
    }
    // No row: refused by the checks.
    for (uint32_t id : {128u, 147u, 151u + 1000u, 0u}) {
        EXPECT_EQ(OVRA_DiagCheckMsgLength(nullptr, 0, id), -2) << id;
    }
    EXPECT_EQ(OVRA_DiagCheckDidLength(nullptr, 0, 153), -2);
    // A null pointer is accepted when the expected length is 0, as there is nothing to read.
    EXPECT_EQ(OVRA_DiagCheckMsgLength(nullptr, 0, 146), 0);
    // The length 4 is right for id 32, yet null data is refused with the same -2 as an id without
    // a row.
    EXPECT_EQ(OVRA_DiagCheckMsgLength(nullptr, 4, 32), -2) << "data missing";
    const uint8_t four[4] = {};
    EXPECT_EQ(OVRA_DiagCheckMsgLength(four, 4, 32), 0);
    EXPECT_EQ(OVRA_DiagCheckDidLength(four, 4, 178), 0);
}

// Covers chosen answers in full detail: lengths just off the mark, a failure without data, and DID
// records with one, 16 and 32 bytes.
TEST_F(DiagService, AnswersOfTheSystemAreByteExact) {
    const std::vector<uint8_t> v24 = vd_test::Pattern(24, 19);
    EXPECT_EQ(OVRA_DiagResponse_19(kDiagStatusSuccess, 7, v24.data(), 23), 1);
    EXPECT_EQ(OVRA_DiagResponse_19(kDiagStatusSuccess, 7, v24.data(), 25), 1);
    ExpectNothingSent();
    EXPECT_EQ(OVRA_DiagResponse_19(kDiagStatusSuccess, 7, v24.data(), 24), 0);
    ExpectMessage(19, RoutineBytes(19, 0, 7, v24));

    // The failure status stands in the record as the number 128, and an answer without data still
    // fills the whole fixed-size record.
    EXPECT_EQ(OVRA_DiagResponse_146(kDiagStatusFailure, 0xAB, nullptr, 0), 0);
    ExpectMessage(146, RoutineBytes(146, 128, 0xAB, {}));
    EXPECT_EQ(OVRA_DiagResponse_32(kDiagStatusSuccess, 1, nullptr, 4), 1);
    ExpectNothingSent();

    const std::vector<uint8_t> v32 = vd_test::Pattern(32, 173);
    EXPECT_EQ(OVRA_DiagResponse_173(kDiagStatusSuccess, 0xFF, v32.data(), 32), 0);
    const qel::Message m = Next();
    // Spelled as a number on purpose: the other checks use the constant on both sides and wouldn't
    // notice if its value changed.
    EXPECT_EQ(m.command, 0xF007u);
    ASSERT_EQ(m.data.size(), 4073u);
    DiagRoutineMessage rec;
    // Copying the bytes out avoids reading a struct through a pointer into a byte buffer.
    std::memcpy(&rec, m.data.data(), sizeof(rec));
    // Packed fields are read through copies.
    const uint32_t routineId = rec.routineId;
    const uint16_t messageLength = rec.messageLength;
    const uint8_t transactionId = rec.transactionId;
    EXPECT_EQ(routineId, 173u);
    EXPECT_EQ(messageLength, 32u);
    EXPECT_EQ(transactionId, 0xFF);

    const uint8_t status = 1;
    EXPECT_EQ(OVRA_DiagResponse_189(kDiagStatusSuccess, 3, &status, 1), 0);
    ExpectMessage(VS_DIAG_DID_RESPONSE, RoutineBytes(189, 0, 3, {1}));
    // Eight characters are filled up with zeros because id 190 takes exactly 16 bytes.
    const std::vector<uint8_t> esn = {'A', 'B', '1', '2', '3', '4', '5', '6',
                                      0,   0,   0,   0,   0,   0,   0,   0};
    EXPECT_EQ(OVRA_DiagResponse_190(kDiagStatusSuccess, 9, esn.data(), 16), 0);
    ExpectMessage(VS_DIAG_DID_RESPONSE, RoutineBytes(190, 0, 9, esn));
}

// These senders check only that the answer fits the record, not the length table: 4062 bytes pass
// for id 6001, whose expected length is 0, and 3 bytes pass for id 178, which expects 4.
TEST_F(DiagService, GenericSendersBoundTheAnswerToTheRecord) {
    const std::vector<uint8_t> big = vd_test::Pattern(4063, 4);
    EXPECT_EQ(OVRA_DiagSendResponse(0, 1, big.data(), 4063, 40), 1);
    // The buffer holds only 4063 bytes, so the refusal has to come before the data is read.
    EXPECT_EQ(OVRA_DiagSendDidResponse(0, 1, big.data(), 65535, 190), 1);
    EXPECT_EQ(OVRA_DiagSendResponse(0, 1, nullptr, 10, 40), 1);
    ExpectNothingSent();
    const std::vector<uint8_t> full(big.begin(), big.begin() + 4062);
    EXPECT_EQ(OVRA_DiagSendResponse(5, 2, full.data(), 4062, 6001), 0);
    ExpectMessage(6001, RoutineBytes(6001, 5, 2, full));
    EXPECT_EQ(OVRA_DiagSendDidResponse(0, 2, full.data(), 3, 178), 0);
    ExpectMessage(VS_DIAG_DID_RESPONSE,
                  RoutineBytes(178, 0, 2, std::vector<uint8_t>(full.begin(), full.begin() + 3)));
}

// Sets and clears each bit from 4 to 7 and expects a message of two numbers, the bit and then its
// state.
TEST_F(DiagService, DtcStatusBitsAreSetAndCleared) {
    for (uint32_t bit = 4; bit <= 7; ++bit) {
        for (uint32_t state : {1u, 0u}) {
            EXPECT_EQ(OVRA_DiagSetDtcStatus(bit, state), 0);
            ExpectMessage(VS_DIAG_SET_DTC_STATUS, Le32(bit, state));
        }
    }
}

// Accepts ids from 151 to 200; the neighbours 150 and 201 return 9 and send nothing.
TEST_F(DiagService, IdNoticesOnlyForDidIds) {
    EXPECT_EQ(OVRA_DiagSendDidId(150), 9);
    EXPECT_EQ(OVRA_DiagSendDidId(201), 9);
    ExpectNothingSent();
    for (uint32_t id : {151u, 200u}) {
        EXPECT_EQ(OVRA_DiagSendDidId(id), 0);
        std::vector<uint8_t> bytes = Le32(id, 0);
        // The helper writes eight bytes but the notice has four, so the second number is cut off;
        // id 200 leaves C8 00 00 00.
        bytes.resize(4);
        ExpectMessage(VS_DIAG_ID_NOTICE, bytes);
    }
}

// The request travels as the raw bytes of the struct, so this test fixes the offset of each field
// it fills in.
TEST_F(DiagService, OutboundRequestIsSentUnchanged) {
    OutboundDiagRequest req;
    // The whole struct is compared, unused buffer space included, so each byte needs a known
    // value.
    std::memset(&req, 0, sizeof(req));
    req.ADataBufferLength = 3;
    req.SourceAddress = 0xD0;
    req.TargetAddress = 0x26;
    req.ADataBuffer[0] = 0x22;
    req.ADataBuffer[1] = 0xD1;
    req.ADataBuffer[2] = 0x00;
    std::snprintf(req.appName, sizeof(req.appName), "%s", "USBUPDT_MID");
    req.AppID = 0x726;
    EXPECT_EQ(sendOutboundDiagRequestfromApptoDiag(req), 0);

    // Length at 0, addresses at 2 and 3, data from 8, name at 4103 and the application id at 4203,
    // lowest byte first: 0x726 becomes 26 07. The third data byte is zero and needs no line of its
    // own.
    std::vector<uint8_t> bytes(4207, 0);
    bytes[0] = 3;
    bytes[2] = 0xD0;
    bytes[3] = 0x26;
    bytes[8] = 0x22;
    bytes[9] = 0xD1;
    const char name[] = "USBUPDT_MID";
    std::memcpy(bytes.data() + 4103, name, sizeof(name) - 1);
    bytes[4203] = 0x26;
    bytes[4204] = 0x07;
    ExpectMessage(VS_DIAG_OUTBOUND_REQUEST, bytes);
}

// Not part of the fixture, so the test itself binds no queue. The plain senders answer 2 and the
// response operations -2.
TEST(DiagServiceAbsent, SendersReportTheMissingQueue) {
    QUARV_REQUIRE_UNITROOT();
    const uint8_t status = 1;
    EXPECT_EQ(OVRA_DiagSetDtcStatus(4, 1), 2);
    EXPECT_EQ(OVRA_DiagSendDidId(151), 2);
    OutboundDiagRequest req = {};
    EXPECT_EQ(sendOutboundDiagRequestfromApptoDiag(req), 2);
    EXPECT_EQ(OVRA_DiagResponse_33(0, 1, nullptr, 0), -2);
    EXPECT_EQ(OVRA_DiagResponse_189(0, 1, &status, 1), -2);
    // Id 19 expects 24 bytes, so one byte gives 1, the length error, even though the queue is
    // missing too.
    EXPECT_EQ(OVRA_DiagResponse_19(0, 1, &status, 1), 1) << "the length is checked first";
}

}  // namespace
