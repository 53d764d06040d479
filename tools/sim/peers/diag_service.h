// The diagnostic service: records every answer, DTC status request, id notice
// and outbound ECU request of the unit (which it hands on to the outbound
// diagnostic service, as the real one does), holds each answer against the answer
// length the service expects for its id (its own table, not the unit's), keeps
// the DTC status bits of the unit's module and sends the service's routine and
// DID requests.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/sim/peer.h"

namespace quarv_sim {

class DiagServicePeer : public Peer {
  public:
    static constexpr const char* kQueue = "VS_DiagService";

    // Commands besides the routine answers (command = routine id).
    static constexpr uint32_t kIdNotice = 0xF005;
    static constexpr uint32_t kDidResponse = 0xF007;
    static constexpr uint32_t kSetDtcStatus = 0xF008;
    static constexpr uint32_t kOutboundRequest = 0xF009;

    // The routine record of requests and answers:
    // {u32 routineId; u32 statusCode; u8 transactionId; u16 messageLength; u8 messageBuffer[4062]}.
    static constexpr size_t kRoutineRecordSize = 4073;
    static constexpr size_t kRoutineDataOffset = 11;
    static constexpr size_t kRoutineDataBytes = 4062;
    static constexpr size_t kDtcRecordSize = 8;  // {u32 bit; u32 state}
    static constexpr size_t kIdNoticeSize = 4;   // {u32 id}
    // {u16 length; u8 source; u8 target; u32 reserved; u8 data[4095]; char appName[100]; u32
    // AppID}.
    static constexpr size_t kOutboundRequestSize = 4207;
    static constexpr size_t kOutboundDataBytes = 4095;

    // One routine or DID answer as the service read it.
    struct Answer {
        uint32_t command = 0;
        uint32_t id = 0;  // routineId of the record
        uint32_t status = 0;
        uint8_t transactionId = 0;
        std::vector<uint8_t> data;    // the messageLength bytes (within the record)
        bool did = false;             // came as VS_DIAG_DID_RESPONSE
        bool lengthOk = false;        // record size and messageLength as expected for the id
        bool answersRequest = false;  // a request of this id and transactionId waited for it
    };
    struct DtcRequest {
        uint32_t bit = 0;
        uint32_t state = 0;
    };
    struct OutboundRequest {
        uint8_t sourceAddress = 0;
        uint8_t targetAddress = 0;
        uint32_t appId = 0;
        std::string appName;
        std::vector<uint8_t> data;  // the ADataBufferLength UDS bytes
        bool lengthOk = false;
    };

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void DecodeSent(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;

    // The answer length the service expects for a routine id (did false) or a
    // DID id (did true); none for an id it does not ask for.
    static std::optional<uint16_t> ExpectedLength(uint32_t id, bool did);
    // A routine record; empty when `data` does not fit its buffer.
    static std::vector<uint8_t> RoutineRecord(uint32_t id, uint32_t status, uint8_t transactionId,
                                              const std::vector<uint8_t>& data);
    // Readers of the services' records: a little-endian u16, and up to `count`
    // bytes from `offset` as hexadecimal digits (both cut at the payload's end).
    static uint16_t ReadU16(const std::vector<uint8_t>& p, size_t offset);
    static std::string HexBytes(const std::vector<uint8_t>& p, size_t offset, size_t count);
    // An outbound request record as the service reads it.
    static OutboundRequest ReadOutboundRequest(const std::vector<uint8_t>& p);

    // Sends the service's request for routine or DID `id` (command = id) to the
    // unit; false when the data does not fit or the send fails. The service
    // waits for its answer: an answer of that id and transactionId is marked
    // (field "answers_request" 1), any other one is not.
    bool Request(PeerContext& ctx, uint32_t id, uint8_t transactionId,
                 const std::vector<uint8_t>& data = {});
    // Sends `payload` as command `command`, whatever it holds (a record the
    // real service would not send); no answer is waited for.
    bool RequestRaw(PeerContext& ctx, uint32_t command, const std::vector<uint8_t>& payload);
    // Requests still waiting for their answer, as {id, transactionId}.
    std::vector<std::pair<uint32_t, uint8_t>> Outstanding() const;

    // Everything received so far, well-formed or not, in arrival order.
    std::vector<Answer> Answers() const;
    std::vector<DtcRequest> DtcRequests() const;  // well-sized ones
    std::vector<uint32_t> IdNotices() const;      // well-sized ones
    std::vector<OutboundRequest> OutboundRequests() const;
    // The module's DTC status as the service keeps it: bit n set when the last
    // request for bit n set it.
    uint32_t DtcStatus() const;

  private:
    // The first request {id, transactionId} answered; mutex_ held.
    void DropOutstanding(uint32_t id, uint8_t transactionId);

    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
    std::vector<DtcRequest> dtcRequests_;
    std::vector<uint32_t> notices_;
    std::vector<OutboundRequest> outbound_;
    std::vector<std::pair<uint32_t, uint8_t>> outstanding_;
    uint32_t dtcStatus_ = 0;
};

}  // namespace quarv_sim
