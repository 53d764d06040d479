// The outbound diagnostic service: carries the unit's UDS requests to the
// other ECUs (the diagnostic service hands them on as 0xF009) and brings each
// ECU's answer back to the unit's main thread as 0xF00A. The ECUs are played
// from a script per target address: present (availability 62 D1 00, DTCs
// 59 02 FF, DID values), absent (status 2, no data), silent, with delays,
// repeated, dropped or distorted answers. A target without a script is silent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/peer.h"
#include "tools/sim/peers/diag_service.h"

namespace quarv_sim {

class OutboundDiagPeer : public Peer {
  public:
    static constexpr const char* kQueue = "VS_OutBoundDiagService";
    static constexpr uint32_t kOutboundResponse = 0xF00A;
    // {u32 Status; u32 AppID; u16 ADataBufferLength; u8 SourceAddress; u8 TargetAddress;
    //  u8 unused[4]; u8 ADataBuffer[4095]}.
    static constexpr size_t kAnswerRecordSize = 4111;
    static constexpr size_t kAnswerDataOffset = 16;
    static constexpr size_t kAnswerDataBytes = 4095;
    // Status of a positive answer, of a negative UDS answer, of no answer from the ECU.
    static constexpr uint32_t kPositive = 0;
    static constexpr uint32_t kNegative = 1;
    static constexpr uint32_t kNoAnswer = 2;
    // The unit's own diagnostic address.
    static constexpr uint8_t kUnitAddress = 0xD0;

    struct Answer {
        uint32_t status = 0;  // 0 positive
        uint32_t appId = 0;   // the request's AppID, echoed
        uint8_t sourceAddress = 0;
        uint8_t targetAddress = 0;
        std::vector<uint8_t> data;  // UDS answer, response service id first
        // ADataBufferLength written instead of the data's own length.
        std::optional<uint16_t> claimedLength;
    };

    // How the ECU at one target address answers.
    struct Ecu {
        enum class Presence { kPresent, kAbsent, kSilent };
        Presence presence = Presence::kPresent;
        std::vector<uint32_t> dtcs;  // records of the DTC answer (DTC x 256 + status)
        std::map<uint16_t, std::vector<uint8_t>> dids;  // DID values; others: negative answer
        std::chrono::milliseconds availabilityDelay{0};
        std::chrono::milliseconds dtcDelay{0};
        std::chrono::milliseconds didDelay{0};
        int copies = 1;  // each answer sent this many times
        bool dropAvailability = false;
        bool dropDtc = false;
        std::optional<uint32_t> appId;          // every answer carries this AppID
        std::optional<uint16_t> claimedLength;  // every answer claims this length
    };

    OutboundDiagPeer() = default;
    ~OutboundDiagPeer() override;

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void DecodeSent(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;
    void OnUnitEnded() override;
    void OnHostStopping() override;

    // The answer record; empty when the data does not fit its buffer.
    static std::vector<uint8_t> AnswerRecord(const Answer& answer);
    // The answer of the ECU addressed by `request`: its AppID echoed, from the
    // ECU back to the requester.
    static Answer AnswerTo(const DiagServicePeer::OutboundRequest& request, uint32_t status,
                           const std::vector<uint8_t>& data);
    // Sends 0xF00A with the answer to the unit; false when it does not fit or
    // the send fails.
    bool SendAnswer(PeerContext& ctx, const Answer& answer);

    // The unit itself at 0xD0: present, no DTCs, the four data-blob DIDs and
    // the DIDs of its reference ODL that it answers over diagnostics.
    static Ecu UnitItself();
    // A present ECU with these DTC records.
    static Ecu Present(std::vector<uint32_t> dtcs = {});

    // Scripts one target address (replacing its earlier script).
    void SetEcu(uint8_t target, Ecu ecu);
    // Forgets every script and drops the answers not sent yet.
    void Reset();
    // Answers scheduled and not sent yet.
    size_t Pending() const;
    // Waits until no answer is pending; false on time-out.
    bool WaitIdle(std::chrono::milliseconds timeout) const;
    // Requests received, in order.
    std::vector<DiagServicePeer::OutboundRequest> Requests() const;

  private:
    struct Scheduled {
        std::vector<uint8_t> record;
    };
    void Schedule(PeerContext& ctx, std::chrono::milliseconds delay, int copies,
                  std::vector<uint8_t> record);
    void Run();
    void StopSender();

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::map<uint8_t, Ecu> ecus_;
    std::vector<DiagServicePeer::OutboundRequest> requests_;
    std::multimap<std::chrono::steady_clock::time_point, Scheduled> pending_;
    size_t sending_ = 0;  // taken from pending_, being sent
    std::optional<PeerContext> ctx_;
    std::thread sender_;
    bool stop_ = false;
};

}  // namespace quarv_sim
