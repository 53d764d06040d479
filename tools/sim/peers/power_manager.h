// The power manager: answers the unit's current-state request, drives the power levels through
// level notifications and resend commands, records the unit's completions and performs the reboot
// the unit asks for.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "tools/sim/peer.h"

namespace quarv_sim {

class PowerManagerPeer : public Peer {
  public:
    static constexpr const char* kQueue = "PowerManager";

    // Commands from the unit.
    static constexpr uint32_t kGetCurrentStateReq = 0xF508;
    static constexpr uint32_t kWakeupComplete = 0xF301;
    static constexpr uint32_t kShutdownComplete = 0xF303;
    static constexpr uint32_t kEmergencyShutdownComplete = 0xF306;
    static constexpr uint32_t kSuspendComplete = 0xF405;
    static constexpr uint32_t kMasterResetComplete = 0xF503;
    static constexpr uint32_t kVhmModeCmd = 0xF40C;
    static constexpr uint32_t kVhmModeCompleteCmd = 0xF40D;
    static constexpr uint32_t kColdRebootReq = 0xF40E;
    // Commands to the unit.
    static constexpr uint32_t kGetCurrentStateRes = 0xF509;
    static constexpr uint32_t kResendWakeup = 0xF300;
    static constexpr uint32_t kResendShutdown = 0xF302;
    static constexpr uint32_t kResendSuspend = 0xF401;
    static constexpr uint32_t kResendEShutdown = 0xF305;

    static constexpr uint32_t kPowerStateWakeup = 1;
    static constexpr uint32_t kTransportMode = 0x11;
    static constexpr uint32_t kStateAnswerSize = 32;
    static constexpr uint32_t kWakeupRecordSize = 24;

    enum WakeMode : uint32_t { kNormal = 1, kFromSuspend = 3, kLowVoltage = 5 };
    enum SuspendType : uint32_t { kNormalSuspend = 0, kMasterReset = 1 };

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void DecodeSent(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;

    // How the current-state request is answered (default: awake, not in transport mode).
    void SetStateAnswer(uint32_t powerState, bool transportMode);
    // Whether the state request is answered at all (default: yes).
    void SetAnswerStateRequest(bool answer);
    // Whether a cold-reboot request reboots the unit (default: yes).
    void SetRebootOnRequest(bool reboot);

    // Level notifications, as the power manager publishes them.
    static std::vector<uint8_t> WakeupRecord(uint32_t powerState, uint32_t wakeMode,
                                             bool transportMode);
    bool SendWakeup(PeerContext& ctx, uint32_t wakeMode = kNormal, bool transportMode = false);
    bool SendResume(PeerContext& ctx);
    bool SendShutdown(PeerContext& ctx);
    bool SendEmergencyShutdown(PeerContext& ctx);
    bool SendSuspend(PeerContext& ctx, uint32_t type);
    // Resend commands of the same transitions.
    bool ResendWakeup(PeerContext& ctx, uint32_t wakeMode = kNormal);
    bool ResendShutdown(PeerContext& ctx);
    bool ResendSuspend(PeerContext& ctx, uint32_t type);
    bool ResendEmergencyShutdown(PeerContext& ctx);
    // The VHM target-mode notification.
    bool SendVhmTargetMode(PeerContext& ctx);
    // Ignition count notification.
    bool SendIgnitionCount(PeerContext& ctx, int32_t count);

    int RebootRequests() const;
    // VHM mode: the unit asks for it (0xF40C) and the power manager enters it,
    // announcing the target mode; the unit ends it with 0xF40D.
    bool InVhmMode() const;
    int VhmEntries() const;

  private:
    mutable std::mutex mutex_;
    uint32_t powerState_ = kPowerStateWakeup;
    bool transport_ = false;
    bool answerState_ = true;
    bool rebootOnRequest_ = true;
    int rebootRequests_ = 0;
    bool inVhm_ = false;
    int vhmEntries_ = 0;
};

}  // namespace quarv_sim
