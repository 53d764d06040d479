/*
 * Plays the service side of the diagnostic exchange: builds fixed-size request records, remembers
 * which are waiting, and checks and stores what the unit sends back. A received message goes
 * through Decode first, which names it, checks it and looks for a waiting request; OnMessage then
 * relies on those results to store the message and drop the request. Answers are checked against
 * two tables of lengths, one for routines and one for DIDs. The stored lists, the waiting requests
 * and the DTC bits share mutex_, since callers may send requests and read results while messages
 * arrive.
 */
#include "tools/sim/peers/diag_service.h"

#include <algorithm>

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

namespace {

// Both ends belong to the range: {28, 30} covers 28, 29 and 30, and a single id is written as {27,
// 27}.
struct IdRange {
    uint32_t first;
    uint32_t last;
};

// Ids whose answers share one messageLength. Length 0 is a real entry, meaning an answer without
// data, and differs from an id that has no entry.
struct LengthGroup {
    uint16_t length;
    std::vector<IdRange> ids;
};

// Answer lengths the service expects for its routine requests. 17, the EOL
// version, is answered with the 24 bytes its handler composes.
const std::vector<LengthGroup>& RoutineLengths() {
    // Built once, on the first call. The language makes that initialization thread-safe, so
    // lookups need no lock.
    static const std::vector<LengthGroup> groups = {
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
        {24, {{17, 19}}},
        {32, {{71, 71}}},
        {241, {{150, 150}}},
        {253, {{72, 72}, {6002, 6002}}},
        {384, {{148, 149}}},
    };
    return groups;
}

// Answer lengths of the DID requests.
const std::vector<LengthGroup>& DidLengths() {
    static const std::vector<LengthGroup> groups = {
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
    };
    return groups;
}

// Names of the requests the unit's handlers take.
const char* RequestName(uint32_t id) {
    // Routine and DID ids share this switch; the two length tables have no id in common, so an id
    // alone is enough. Null means the id has no name here, and callers must test for it.
    switch (id) {
        case 17:
            return "OVRA_DIAG_READ_EOL_VERSION";
        case 19:
            return "OVRA_DIAG_READ_CCPU_IMAGE_VERSION";
        case 31:
            return "OVRA_DIAG_PARTITION_CHECKSUM";
        case 32:
            return "OVRA_DIAG_GET_PROVISION_CRC";
        case 33:
            return "OVRA_DIAG_SET_PROVISION_DATA";
        case 146:
            return "OVRA_DIAG_PROVISIONING_EVENT1";
        case 148:
            return "OVRA_DIAG_EMBEDDED_CONSUMER_PART_NUMBER_1";
        case 149:
            return "OVRA_DIAG_EMBEDDED_CONSUMER_PART_NUMBER_2";
        case 173:
            return "OVRA_DIAG_OS_VERSION_DATA";
        case 174:
            return "OVRA_DIAG_CCPU_PART_NUMBER";
        case 178:
            return "OVRA_DIAG_PARTITION_CHECKSUM_DID";
        case 190:
            return "OVRA_DIAG_ECU_SERIAL_NUMBER";
        default:
            return nullptr;
    }
}

// `count` bytes from `offset`, cut at the end of the payload.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& p, size_t offset, size_t count) {
    // Must come before the subtraction below, which would wrap around for an offset past the end.
    // With 12 bytes, offset 11 and count 24, one byte is returned.
    if (offset >= p.size()) {
        return {};
    }
    const size_t n = std::min(count, p.size() - offset);
    return std::vector<uint8_t>(p.begin() + static_cast<std::ptrdiff_t>(offset),
                                p.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

// A routine record as the service reads it, with what its check found.
struct RoutineView {
    uint32_t id = 0;
    uint32_t status = 0;
    uint8_t transactionId = 0;
    // The length the record claims. It may be larger than data.size() when the record is short or
    // the claim exceeds the buffer.
    uint16_t length = 0;
    std::vector<uint8_t> data;
    std::optional<uint16_t> expected;
    bool lengthOk = false;
    std::vector<std::string> problems;
};

// Reads the fields even from a record of the wrong size, so that a malformed message can still be
// shown; the size error goes into problems. The data is limited twice, by the 4062-byte buffer and
// by the end of the payload.
RoutineView ReadRoutine(const std::vector<uint8_t>& p) {
    RoutineView r;
    r.id = ReadU32(p, 0);
    r.status = ReadU32(p, 4);
    r.transactionId = ReadU8(p, 8);
    r.length = DiagServicePeer::ReadU16(p, 9);
    r.data = Slice(p, DiagServicePeer::kRoutineDataOffset,
                   std::min<size_t>(r.length, DiagServicePeer::kRoutineDataBytes));
    if (p.size() != DiagServicePeer::kRoutineRecordSize) {
        r.problems.push_back("record of " + std::to_string(p.size()) + " bytes, expected " +
                             std::to_string(DiagServicePeer::kRoutineRecordSize));
    }
    return r;
}

// Checks an answer: sent as `command` (a routine id or VS_DIAG_DID_RESPONSE).
RoutineView ReadAnswer(uint32_t command, const std::vector<uint8_t>& p) {
    RoutineView r = ReadRoutine(p);
    const bool did = command == DiagServicePeer::kDidResponse;
    // A routine answer is looked up by its command, a DID answer by the id in its record.
    const uint32_t key = did ? r.id : command;
    const std::string what = (did ? "DID " : "routine ") + std::to_string(key);
    r.expected = DiagServicePeer::ExpectedLength(key, did);
    const bool recordOk = r.problems.empty();
    // A missing table entry counts as a failed length check, just like a wrong length. For
    // example, routine 17 with messageLength 20 is reported as 20, expected 24.
    if (!r.expected) {
        r.problems.push_back("no answer length for " + what);
    } else if (r.length != *r.expected) {
        r.problems.push_back("messageLength " + std::to_string(r.length) + ", expected " +
                             std::to_string(*r.expected) + " for " + what);
    }
    // Taken before the two checks below, so a differing routineId or stray bytes appear in
    // problems but leave lengthOk as it is.
    r.lengthOk = recordOk && r.problems.empty();
    if (!did && r.id != command) {
        r.problems.push_back("routineId " + std::to_string(r.id) + " differs from the command");
    }
    // Counts from the bytes actually taken. A full record with messageLength 24 gives 11 + 24 =
    // 35, so bytes 35 to 4072 have to be zero.
    const size_t tail = DiagServicePeer::kRoutineDataOffset + r.data.size();
    if (tail < p.size() && std::any_of(p.begin() + static_cast<std::ptrdiff_t>(tail), p.end(),
                                       [](uint8_t b) { return b != 0; })) {
        r.problems.push_back("bytes behind messageLength not zero");
    }
    return r;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& s : parts) {
        out += (out.empty() ? "" : "; ") + s;
    }
    return out.empty() ? "ok" : out;
}

// What the answer data means for the ids the unit answers.
void DecodeAnswerValue(uint32_t id, const std::vector<uint8_t>& data, Fields* f) {
    switch (id) {
        case 19:
        case 173:
        case 174:
        case 190:
            f->emplace_back("text", ReadText(data, 0, data.size()));
            break;
        case 32:
            f->emplace_back("crc", Hex(ReadU32(data, 0)));
            break;
        case 148:
        case 149:
            // 16 part-number slots of 24 bytes; empty ones are skipped.
            for (size_t slot = 0; slot < 16; ++slot) {
                // Slots start at multiples of 24 and are numbered from 1, so the second slot is at
                // offset 24. A skipped slot keeps its number: the fields can be slot1 and slot3.
                // All 16 slots fill the 384 bytes the length table expects.
                const std::string part = ReadText(data, slot * 24, 24);
                if (!part.empty()) {
                    f->emplace_back("slot" + std::to_string(slot + 1), part);
                }
            }
            break;
        default:
            break;
    }
}

// Turns an answer into journal fields. The verdict goes into sizeOk, and the reasons into the
// "check" field, which reads "ok" when nothing was found.
void DecodeAnswer(SimMessage* m) {
    const bool did = m->command == DiagServicePeer::kDidResponse;
    const RoutineView r = ReadAnswer(m->command, m->payload);
    m->name = did ? "VS_DIAG_DID_RESPONSE" : "routine answer";
    m->sizeOk = r.lengthOk;
    Fields& f = m->fields;
    const uint32_t id = did ? r.id : m->command;
    if (const char* request = RequestName(id)) {
        f.emplace_back("request", request);
    }
    f.emplace_back("routineId", std::to_string(r.id));
    f.emplace_back("status", std::to_string(r.status));
    f.emplace_back("transactionId", std::to_string(r.transactionId));
    f.emplace_back("messageLength", std::to_string(r.length));
    f.emplace_back("expected", r.expected ? std::to_string(*r.expected) : "none");
    f.emplace_back("check", Joined(r.problems));
    f.emplace_back("data", DiagServicePeer::HexBytes(r.data, 0, r.data.size()));
    DecodeAnswerValue(id, r.data, &f);
}

void DecodeDtcStatus(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("bit", std::to_string(ReadU32(p, 0)));
    f->emplace_back("state", std::to_string(ReadU32(p, 4)));
}

void DecodeIdNotice(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("id", std::to_string(ReadU32(p, 0)));
}

// Offsets follow the packed record: data starts at 8 and takes 4095 bytes, so appName is at 4103,
// appId at 4203 and the end at 4207. A claimed length above 4095 is cut for data but clears
// lengthOk.
DiagServicePeer::OutboundRequest ReadOutbound(const std::vector<uint8_t>& p) {
    DiagServicePeer::OutboundRequest r;
    r.sourceAddress = ReadU8(p, 2);
    r.targetAddress = ReadU8(p, 3);
    const uint16_t length = DiagServicePeer::ReadU16(p, 0);
    r.data = Slice(p, 8, std::min<size_t>(length, DiagServicePeer::kOutboundDataBytes));
    r.appName = ReadText(p, 4103, 100);
    r.appId = ReadU32(p, 4203);
    r.lengthOk = p.size() == DiagServicePeer::kOutboundRequestSize &&
                 length <= DiagServicePeer::kOutboundDataBytes;
    return r;
}

void DecodeOutbound(const std::vector<uint8_t>& p, Fields* f) {
    const DiagServicePeer::OutboundRequest r = ReadOutbound(p);
    // Shows the length as claimed, which can be larger than the number of data bytes listed below.
    f->emplace_back("length", std::to_string(DiagServicePeer::ReadU16(p, 0)));
    f->emplace_back("sourceAddress", Hex(r.sourceAddress));
    f->emplace_back("targetAddress", Hex(r.targetAddress));
    f->emplace_back("data", DiagServicePeer::HexBytes(r.data, 0, r.data.size()));
    f->emplace_back("appName", r.appName);
    f->emplace_back("appId", Hex(r.appId));
}

// Messages with a fixed command and size. Answers are absent because a routine answer's command is
// its id; Decode treats a message that still has no name as an answer.
const std::vector<MessageSpec>& Specs() {
    static const std::vector<MessageSpec> specs = {
        {DiagServicePeer::kIdNotice, "VS_DIAG_ID_NOTICE",
         static_cast<int>(DiagServicePeer::kIdNoticeSize), &DecodeIdNotice},
        {DiagServicePeer::kSetDtcStatus, "VS_DIAG_SET_DTC_STATUS",
         static_cast<int>(DiagServicePeer::kDtcRecordSize), &DecodeDtcStatus},
        {DiagServicePeer::kOutboundRequest, "VS_DIAG_OUTBOUND_REQUEST",
         static_cast<int>(DiagServicePeer::kOutboundRequestSize), &DecodeOutbound},
    };
    return specs;
}

}  // namespace

uint16_t DiagServicePeer::ReadU16(const std::vector<uint8_t>& p, size_t offset) {
    return static_cast<uint16_t>(ReadU8(p, offset) | ReadU8(p, offset + 1) << 8);
}

std::string DiagServicePeer::HexBytes(const std::vector<uint8_t>& p, size_t offset, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : Slice(p, offset, count)) {
        // High half first, two digits for each byte and no separator: 0x0A becomes "0A".
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

DiagServicePeer::OutboundRequest DiagServicePeer::ReadOutboundRequest(
    const std::vector<uint8_t>& p) {
    return ReadOutbound(p);
}

// The first range that holds the id decides. Routine 41 lies in {40, 43} and gives 2, routine 16
// gives 0, and routine 15 lies in no range and gives nullopt.
std::optional<uint16_t> DiagServicePeer::ExpectedLength(uint32_t id, bool did) {
    for (const LengthGroup& g : did ? DidLengths() : RoutineLengths()) {
        for (const IdRange& r : g.ids) {
            if (id >= r.first && id <= r.last) {
                return g.length;
            }
        }
    }
    return std::nullopt;
}

std::vector<uint8_t> DiagServicePeer::RoutineRecord(uint32_t id, uint32_t status,
                                                    uint8_t transactionId,
                                                    const std::vector<uint8_t>& data) {
    // An empty result can only mean that the data did not fit, because a built record has 4073
    // bytes even when data is empty.
    if (data.size() > kRoutineDataBytes) {
        return {};
    }
    std::vector<uint8_t> p;
    p.reserve(kRoutineRecordSize);
    PutU32(&p, id);
    PutU32(&p, status);
    p.push_back(transactionId);
    // Low byte first, as ReadU16 expects: 300 bytes of data are written as 0x2C, 0x01.
    p.push_back(static_cast<uint8_t>(data.size()));
    p.push_back(static_cast<uint8_t>(data.size() >> 8));
    p.insert(p.end(), data.begin(), data.end());
    // Pads with zeros and never cuts, since 11 + 4062 is exactly the record size. ReadAnswer
    // reports nonzero bytes in this area.
    p.resize(kRoutineRecordSize, 0);
    return p;
}

void DiagServicePeer::Decode(SimMessage* m) const {
    DecodeWith(Specs(), m);
    if (m->command == kOutboundRequest) {
        // Replaces the plain size check with one that also requires the claimed length to fit the
        // data buffer.
        m->sizeOk = ReadOutbound(m->payload).lengthOk;
    } else if (m->name.empty()) {
        DecodeAnswer(m);
        const bool did = m->command == kDidResponse;
        // Has to match the pair stored by Request. A DID request {174, 5} is sent as command 174
        // but answered as kDidResponse, so its id is taken from the record; a routine answer
        // carries the id as its command.
        const std::pair<uint32_t, uint8_t> key(did ? ReadU32(m->payload, 0) : m->command,
                                               ReadU8(m->payload, 8));
        std::lock_guard<std::mutex> lock(mutex_);
        const bool waited =
            std::find(outstanding_.begin(), outstanding_.end(), key) != outstanding_.end();
        // Only marks the answer; the request stays in outstanding_ until OnMessage reads this
        // field and removes it.
        m->fields.emplace_back("answers_request", waited ? "1" : "0");
    }
}

// Works on the message alone and takes no lock. The expected answer lengths are not applied here,
// because they describe answers: a request passes if the record has full size and its
// messageLength fits the buffer.
void DiagServicePeer::DecodeSent(SimMessage* m) const {
    const RoutineView r = ReadRoutine(m->payload);
    const char* name = RequestName(m->command);
    m->name = name != nullptr ? name : "routine request";
    m->sizeOk = r.problems.empty() && r.length <= kRoutineDataBytes;
    m->fields.emplace_back("routineId", std::to_string(r.id));
    m->fields.emplace_back("transactionId", std::to_string(r.transactionId));
    m->fields.emplace_back("messageLength", std::to_string(r.length));
    m->fields.emplace_back("data", HexBytes(r.data, 0, r.data.size()));
}

// Needs a message that Decode has already handled, because it reads sizeOk and the
// "answers_request" field. The lock is held throughout, so helpers called here must not take
// mutex_ again.
void DiagServicePeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (m.command) {
        case kIdNotice:
            if (m.sizeOk) {
                notices_.push_back(ReadU32(m.payload, 0));
            }
            break;
        case kSetDtcStatus:
            if (m.sizeOk) {
                const DtcRequest d{ReadU32(m.payload, 0), ReadU32(m.payload, 4)};
                dtcRequests_.push_back(d);
                // Only bits of the 32-bit status and the two states mean anything.
                if (d.bit < 32 && d.state <= 1) {
                    const uint32_t mask = 1u << d.bit;
                    dtcStatus_ = d.state == 1 ? (dtcStatus_ | mask) : (dtcStatus_ & ~mask);
                }
            }
            break;
        case kOutboundRequest:
            // Kept even when malformed, with lengthOk telling the difference, and the payload is
            // passed on unchanged. The send happens under mutex_, so it must not lead back into a
            // method that locks it.
            outbound_.push_back(ReadOutbound(m.payload));
            // The outbound service carries it to the ECU and brings the answer back.
            ctx.Send(kOutboundRequest, m.payload, "VS_OutBoundDiagService");
            break;
        default: {
            const RoutineView r = ReadAnswer(m.command, m.payload);
            Answer a;
            a.command = m.command;
            a.id = r.id;
            a.status = r.status;
            a.transactionId = r.transactionId;
            a.data = r.data;
            a.did = m.command == kDidResponse;
            a.lengthOk = r.lengthOk;
            a.answersRequest = m.Field("answers_request") == "1";
            if (a.answersRequest) {
                // Uses the same choice of id as Decode, so the pair found there is the one
                // removed.
                DropOutstanding(a.did ? a.id : a.command, a.transactionId);
            }
            answers_.push_back(std::move(a));
            break;
        }
    }
}

bool DiagServicePeer::Request(PeerContext& ctx, uint32_t id, uint8_t transactionId,
                              const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> record = RoutineRecord(id, 0, transactionId, data);
    if (record.empty()) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before sending, because the answer can arrive on the receiving thread before Send
        // returns and would then be marked as unrequested. The lock is released before the send.
        outstanding_.emplace_back(id, transactionId);
    }
    if (!ctx.Send(id, record)) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nothing went out, so no answer will come. If an equal pair was already waiting, one of
        // the two remains, and it does not matter which.
        DropOutstanding(id, transactionId);
        return false;
    }
    return true;
}

void DiagServicePeer::DropOutstanding(uint32_t id, uint8_t transactionId) {
    const auto it =
        std::find(outstanding_.begin(), outstanding_.end(), std::make_pair(id, transactionId));
    // Removes one entry at most. Two equal requests therefore need two answers, and a third answer
    // is marked as unrequested.
    if (it != outstanding_.end()) {
        outstanding_.erase(it);
    }
}

bool DiagServicePeer::RequestRaw(PeerContext& ctx, uint32_t command,
                                 const std::vector<uint8_t>& payload) {
    // Nothing is added to outstanding_, so an answer is marked 0 unless an equal pair from Request
    // happens to be waiting.
    return ctx.Send(command, payload);
}

// Like the getters below, returns a copy made under the lock, so the caller can go through it
// while new messages arrive. It is a snapshot and does not follow later changes.
std::vector<std::pair<uint32_t, uint8_t>> DiagServicePeer::Outstanding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outstanding_;
}

std::vector<DiagServicePeer::Answer> DiagServicePeer::Answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

std::vector<DiagServicePeer::DtcRequest> DiagServicePeer::DtcRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dtcRequests_;
}

std::vector<uint32_t> DiagServicePeer::IdNotices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
}

std::vector<DiagServicePeer::OutboundRequest> DiagServicePeer::OutboundRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outbound_;
}

uint32_t DiagServicePeer::DtcStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dtcStatus_;
}

QUARV_SIM_PEER(DiagServicePeer, DiagServicePeer::kQueue);

}  // namespace quarv_sim
