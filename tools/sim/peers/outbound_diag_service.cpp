/*
 * Plays the ECUs behind the unit's outbound diagnostic requests. OnMessage logs a request, looks
 * up the script for its target address, builds an answer and passes the record to Schedule.
 * Without a delay the record is sent at once on the calling thread; otherwise it waits in
 * pending_, ordered by due time, until the sender thread in Run sends it. One mutex guards
 * scripts, log, queue and flags, and is not held during a send; cv_ wakes both the sender and
 * WaitIdle. StopSender ends the thread for good, so delayed answers are no longer accepted after
 * it.
 */
#include "tools/sim/peers/outbound_diag_service.h"

#include <algorithm>

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

namespace {

using Clock = std::chrono::steady_clock;

void DecodeAnswer(const std::vector<uint8_t>& p, Fields* f) {
    const uint16_t length = DiagServicePeer::ReadU16(p, 8);
    f->emplace_back("status", std::to_string(ReadU32(p, 0)));
    f->emplace_back("appId", Hex(ReadU32(p, 4)));
    f->emplace_back("length", std::to_string(length));
    f->emplace_back("sourceAddress", Hex(ReadU8(p, 10)));
    f->emplace_back("targetAddress", Hex(ReadU8(p, 11)));
    // The length field can claim more than the buffer holds, so it is capped: a claimed 5000 shows
    // 4095 bytes.
    f->emplace_back("data", DiagServicePeer::HexBytes(
                                p, OutboundDiagPeer::kAnswerDataOffset,
                                std::min<size_t>(length, OutboundDiagPeer::kAnswerDataBytes)));
}

void DecodeRequest(const std::vector<uint8_t>& p, Fields* f) {
    const DiagServicePeer::OutboundRequest r = DiagServicePeer::ReadOutboundRequest(p);
    f->emplace_back("targetAddress", Hex(r.targetAddress));
    f->emplace_back("data", DiagServicePeer::HexBytes(r.data, 0, r.data.size()));
    f->emplace_back("appId", Hex(r.appId));
}

enum class RequestKind { kProbe, kDtcRead, kDidRead, kOther };

RequestKind KindOf(const std::vector<uint8_t>& d) {
    // Must come before the DID test, which 22 D1 00 would also satisfy.
    if (d.size() >= 3 && d[0] == 0x22 && d[1] == 0xD1 && d[2] == 0x00) {
        return RequestKind::kProbe;
    }
    if (d.size() >= 2 && d[0] == 0x19 && d[1] == 0x02) {
        return RequestKind::kDtcRead;
    }
    if (d.size() >= 3 && d[0] == 0x22) {
        return RequestKind::kDidRead;
    }
    return RequestKind::kOther;
}

std::vector<uint8_t> DtcData(const std::vector<uint32_t>& dtcs) {
    std::vector<uint8_t> d = {0x59, 0x02, 0xFF};
    // Room for (4095 - 3) / 4 = 1023 records, which fills the buffer exactly; further DTCs are
    // left out rather than making the record too long to send.
    const size_t n = std::min<size_t>(dtcs.size(), (OutboundDiagPeer::kAnswerDataBytes - 3) / 4);
    for (size_t i = 0; i < n; ++i) {
        // High byte first: 0x12345609 goes out as 12 34 56 09.
        for (int shift = 24; shift >= 0; shift -= 8) {
            d.push_back(static_cast<uint8_t>(dtcs[i] >> shift));
        }
    }
    return d;
}

std::vector<uint8_t> Ascii(const char* text) {
    return std::vector<uint8_t>(text, text + std::char_traits<char>::length(text));
}

}  // namespace

OutboundDiagPeer::~OutboundDiagPeer() {
    StopSender();
}

void OutboundDiagPeer::Decode(SimMessage* m) const {
    static const std::vector<MessageSpec> received = {
        {DiagServicePeer::kOutboundRequest, "VS_DIAG_OUTBOUND_REQUEST",
         static_cast<int>(DiagServicePeer::kOutboundRequestSize), &DecodeRequest},
    };
    DecodeWith(received, m);
}

void OutboundDiagPeer::DecodeSent(SimMessage* m) const {
    static const std::vector<MessageSpec> sent = {
        {kOutboundResponse, "VS_DIAG_OUTBOUND_RESPONSE", static_cast<int>(kAnswerRecordSize),
         &DecodeAnswer},
    };
    DecodeWith(sent, m);
}

std::vector<uint8_t> OutboundDiagPeer::AnswerRecord(const Answer& answer) {
    if (answer.data.size() > kAnswerDataBytes) {
        return {};
    }
    // The cast cannot lose anything, since the data is at most 4095 bytes here. A claimed length
    // is written as given, even when it contradicts the data.
    const uint16_t length =
        answer.claimedLength ? *answer.claimedLength : static_cast<uint16_t>(answer.data.size());
    std::vector<uint8_t> p;
    p.reserve(kAnswerRecordSize);
    PutU32(&p, answer.status);
    PutU32(&p, answer.appId);
    // Low byte first: a length of 0x0123 is stored as 23 01.
    p.push_back(static_cast<uint8_t>(length));
    p.push_back(static_cast<uint8_t>(length >> 8));
    p.push_back(answer.sourceAddress);
    p.push_back(answer.targetAddress);
    p.resize(kAnswerDataOffset, 0);
    p.insert(p.end(), answer.data.begin(), answer.data.end());
    p.resize(kAnswerRecordSize, 0);
    return p;
}

OutboundDiagPeer::Answer OutboundDiagPeer::AnswerTo(const DiagServicePeer::OutboundRequest& request,
                                                    uint32_t status,
                                                    const std::vector<uint8_t>& data) {
    Answer a;
    a.status = status;
    a.appId = request.appId;
    a.sourceAddress = request.targetAddress;
    a.targetAddress = request.sourceAddress;
    a.data = data;
    return a;
}

bool OutboundDiagPeer::SendAnswer(PeerContext& ctx, const Answer& answer) {
    const std::vector<uint8_t> record = AnswerRecord(answer);
    // Goes out directly, past the delay queue, so Pending and WaitIdle do not see it.
    return !record.empty() && ctx.Send(kOutboundResponse, record);
}

OutboundDiagPeer::Ecu OutboundDiagPeer::UnitItself() {
    Ecu e;
    e.dids[0xF111] = Ascii("NU5T-14G371-FBC");
    e.dids[0xF113] = Ascii("NU5T-14G371-FBD");
    e.dids[0xF188] = Ascii("NU5T-14G374-FAB");
    e.dids[0xD704] = {0x1A, 0x2B, 0x3C, 0x4D};
    e.dids[0xD705] = {0x5E, 0x6F, 0x70, 0x81};
    e.dids[0xF110] = Ascii("DS-NU5T-14G371-AA");
    e.dids[0xF124] = Ascii("NU5T-14G372-AB");
    e.dids[0xF162] = {0x05};
    e.dids[0xF163] = {0x03};
    e.dids[0xF18C] = Ascii("GB50A1234567");
    return e;
}

OutboundDiagPeer::Ecu OutboundDiagPeer::Present(std::vector<uint32_t> dtcs) {
    Ecu e;
    e.dtcs = std::move(dtcs);
    return e;
}

void OutboundDiagPeer::SetEcu(uint8_t target, Ecu ecu) {
    std::lock_guard<std::mutex> lock(mutex_);
    ecus_[target] = std::move(ecu);
}

void OutboundDiagPeer::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The request log is kept, and a record the sender has already taken from the queue still goes
    // out.
    ecus_.clear();
    pending_.clear();
    cv_.notify_all();
}

size_t OutboundDiagPeer::Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size() + sending_;
}

bool OutboundDiagPeer::WaitIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return pending_.empty() && sending_ == 0; });
}

std::vector<DiagServicePeer::OutboundRequest> OutboundDiagPeer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void OutboundDiagPeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    if (m.command != DiagServicePeer::kOutboundRequest || !m.sizeOk) {
        return;
    }
    const DiagServicePeer::OutboundRequest request =
        DiagServicePeer::ReadOutboundRequest(m.payload);
    Ecu ecu;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Logged before the lookup, so requests that get no answer show up in Requests() too.
        requests_.push_back(request);
        const auto it = ecus_.find(request.targetAddress);
        if (it == ecus_.end()) {
            return;  // nothing answers at that address
        }
        // A copy, so the rest runs without the lock; Schedule takes the same non-recursive mutex
        // and would deadlock if it were still held.
        ecu = it->second;
    }
    const RequestKind kind = KindOf(request.data);
    if (ecu.presence == Ecu::Presence::kSilent ||
        (kind == RequestKind::kProbe && ecu.dropAvailability) ||
        (kind == RequestKind::kDtcRead && ecu.dropDtc)) {
        return;
    }
    // This is already the answer of an absent ECU, status 2 and no data; only a present one
    // changes them below.
    Answer a = AnswerTo(request, kNoAnswer, {});
    std::chrono::milliseconds delay = ecu.didDelay;
    if (kind == RequestKind::kProbe) {
        delay = ecu.availabilityDelay;
    } else if (kind == RequestKind::kDtcRead) {
        delay = ecu.dtcDelay;
    }
    if (ecu.presence == Ecu::Presence::kPresent) {
        a.status = kPositive;
        switch (kind) {
            case RequestKind::kProbe:
                a.data = {0x62, 0xD1, 0x00, 0x01};
                break;
            case RequestKind::kDtcRead:
                a.data = DtcData(ecu.dtcs);
                break;
            case RequestKind::kDidRead: {
                // KindOf has checked that three bytes exist. Bytes F1 11 give 0xF111.
                const uint16_t did = static_cast<uint16_t>(request.data[1] << 8 | request.data[2]);
                const auto v = ecu.dids.find(did);
                if (v == ecu.dids.end()) {
                    a.status = kNegative;
                    a.data = {0x7F, 0x22, 0x31};  // request out of range
                } else {
                    // The DID is echoed in front of the value. With these 3 bytes, a value over
                    // 4092 bytes no longer fits, AnswerRecord returns nothing and no answer is
                    // sent.
                    a.data = {0x62, request.data[1], request.data[2]};
                    a.data.insert(a.data.end(), v->second.begin(), v->second.end());
                }
                break;
            }
            case RequestKind::kOther:
                a.status = kNegative;
                a.data = {0x7F, request.data.empty() ? uint8_t{0} : request.data[0], 0x11};
                break;
        }
    }
    if (ecu.appId) {
        a.appId = *ecu.appId;
    }
    a.claimedLength = ecu.claimedLength;
    Schedule(ctx, delay, ecu.copies, AnswerRecord(a));
}

void OutboundDiagPeer::Schedule(PeerContext& ctx, std::chrono::milliseconds delay, int copies,
                                std::vector<uint8_t> record) {
    if (record.empty()) {
        return;
    }
    if (delay.count() <= 0) {
        for (int i = 0; i < copies; ++i) {
            ctx.Send(kOutboundResponse, record);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) {
        return;
    }
    if (!ctx_) {
        // The sender thread outlives this call, so it needs a context of its own; the first one is
        // kept for later delayed answers.
        ctx_.emplace(ctx);
    }
    if (!sender_.joinable()) {
        sender_ = std::thread([this] { Run(); });
    }
    const Clock::time_point at = Clock::now() + delay;
    for (int i = 0; i < copies; ++i) {
        pending_.emplace(at, Scheduled{record});
    }
    cv_.notify_all();
}

void OutboundDiagPeer::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // Each wake-up goes back to the top, since the queue may have changed meanwhile. With 500
        // ms left to wait, a new answer due in 100 ms becomes the first entry and is waited for
        // instead.
        if (pending_.empty()) {
            cv_.wait(lock);
            continue;
        }
        const auto first = pending_.begin();
        // A copy: the entry may be dropped (Reset, stop) while the wait runs.
        const Clock::time_point due = first->first;
        if (Clock::now() < due) {
            cv_.wait_until(lock, due);
            continue;
        }
        const std::vector<uint8_t> record = std::move(first->second.record);
        pending_.erase(first);
        // Raised before the lock is released, so WaitIdle cannot see an empty queue while this
        // record is still on its way.
        ++sending_;
        PeerContext ctx = *ctx_;
        lock.unlock();
        ctx.Send(kOutboundResponse, record);
        lock.lock();
        --sending_;
        cv_.notify_all();
    }
}

void OutboundDiagPeer::OnUnitEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Scripts and the request log survive the end of the unit; only unsent delayed answers go.
    pending_.clear();
    cv_.notify_all();
}

void OutboundDiagPeer::OnHostStopping() {
    StopSender();
}

void OutboundDiagPeer::StopSender() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        pending_.clear();
        cv_.notify_all();
    }
    // The join happens outside the lock, because Run must take the mutex to see stop_. No new
    // thread can appear here, as Schedule refuses once stop_ is set. A second call, from the
    // destructor after OnHostStopping, finds nothing to join.
    if (sender_.joinable()) {
        sender_.join();
    }
}

QUARV_SIM_PEER(OutboundDiagPeer, OutboundDiagPeer::kQueue);

}  // namespace quarv_sim
