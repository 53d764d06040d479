/*
 * Plays the power manager towards the unit: incoming commands become answers, counters or a
 * reboot, and further calls push power transitions to the unit. OnMessage copies the configured
 * behaviour under mutex_ and lets go of the lock before it sends, publishes or reboots. The Send
 * methods publish notifications, while the Resend methods carry the same transitions as direct
 * commands; both wakeup forms share one record layout. Two spec tables name and decode the
 * commands of each direction.
 */
#include "tools/sim/peers/power_manager.h"

#include <algorithm>

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

namespace {

void DecodeWord(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("value", std::to_string(ReadU32(p, 0)));
}

const std::vector<MessageSpec>& Specs() {
    static const std::vector<MessageSpec> specs = {
        {PowerManagerPeer::kGetCurrentStateReq, "CID_PM_GET_CURRENT_STATE_REQ", 0, nullptr},
        {PowerManagerPeer::kWakeupComplete, "WAKEUP_COMPLETE", 0, nullptr},
        {PowerManagerPeer::kShutdownComplete, "SHUTDOWN_COMPLETE", 0, nullptr},
        {PowerManagerPeer::kEmergencyShutdownComplete, "EMERGENCY_SHUTDOWN_COMPLETE", 0, nullptr},
        {PowerManagerPeer::kSuspendComplete, "SUSPEND_COMPLETE", 0, nullptr},
        {PowerManagerPeer::kMasterResetComplete, "MASTER_RESET_COMPLETE", 0, nullptr},
        {PowerManagerPeer::kVhmModeCmd, "VHMMODE_CMD", 0, nullptr},
        {PowerManagerPeer::kVhmModeCompleteCmd, "VHMMODE_COMPLETE_CMD", 4, &DecodeWord},
        {PowerManagerPeer::kColdRebootReq, "CID_PM_COLD_REBOOT_REQ", 4, &DecodeWord},
    };
    return specs;
}

// The offsets match the two words OnMessage writes into the answer. Transport is "1" only for
// exactly kTransportMode; any other value reads as "0".
void DecodeStateAnswer(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("state", std::to_string(ReadU32(p, 0)));
    f->emplace_back("transport", ReadU32(p, 16) == PowerManagerPeer::kTransportMode ? "1" : "0");
}

// The transport word sits at 12 here, not at 16 as in the state answer; 16 holds the wake mode.
// The offsets follow the order of words in WakeupRecord and must change with it.
void DecodeWakeup(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("state", std::to_string(ReadU32(p, 0)));
    f->emplace_back("transport", ReadU32(p, 12) == PowerManagerPeer::kTransportMode ? "1" : "0");
    f->emplace_back("wake_mode", std::to_string(ReadU32(p, 16)));
}

// Covers the commands this peer passes to Send; the published notifications have no entry.
const std::vector<MessageSpec>& SentSpecs() {
    static const std::vector<MessageSpec> specs = {
        {PowerManagerPeer::kGetCurrentStateRes, "CID_PM_GET_CURRENT_STATE_RES",
         static_cast<int>(PowerManagerPeer::kStateAnswerSize), &DecodeStateAnswer},
        {PowerManagerPeer::kResendWakeup, "CID_PM_RESEND_WAKEUP",
         static_cast<int>(PowerManagerPeer::kWakeupRecordSize), &DecodeWakeup},
        {PowerManagerPeer::kResendShutdown, "CID_PM_RESEND_SHUTDOWN", 0, nullptr},
        {PowerManagerPeer::kResendSuspend, "CID_PM_RESEND_SUSPEND", 4, &DecodeWord},
        {PowerManagerPeer::kResendEShutdown, "CID_PM_RESEND_ESHUTDOWN", 0, nullptr},
    };
    return specs;
}

std::vector<uint8_t> Word(uint32_t value) {
    std::vector<uint8_t> p;
    PutU32(&p, value);
    return p;
}

}  // namespace

void PowerManagerPeer::Decode(SimMessage* m) const {
    DecodeWith(Specs(), m);
}

void PowerManagerPeer::DecodeSent(SimMessage* m) const {
    DecodeWith(SentSpecs(), m);
}

void PowerManagerPeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    if (m.source != kUnitQueue) {
        return;
    }
    if (m.command == kGetCurrentStateReq) {
        uint32_t state;
        bool transport;
        bool answer;
        {
            // One lock for all three values keeps an answer from mixing an old power state with a
            // new transport mode.
            std::lock_guard<std::mutex> lock(mutex_);
            state = powerState_;
            transport = transport_;
            answer = answerState_;
        }
        if (answer) {
            // The record starts zeroed, so the words not filled in below go out as 0. In transport
            // mode with state 1 it holds 1 at offset 0 and 0x11 at offset 16.
            std::vector<uint8_t> p(kStateAnswerSize, 0);
            std::vector<uint8_t> w = Word(state);
            std::copy(w.begin(), w.end(), p.begin());
            w = Word(transport ? kTransportMode : 0);
            std::copy(w.begin(), w.end(), p.begin() + 16);
            ctx.Send(kGetCurrentStateRes, p);
        }
        return;
    }
    if (m.command == kVhmModeCmd) {
        bool entered;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Only the change into the mode counts and is announced. Two requests in a row give
            // one entry; after a kVhmModeCompleteCmd the next request gives the second.
            entered = !inVhm_;
            inVhm_ = true;
            if (entered) {
                ++vhmEntries_;
            }
        }
        if (entered) {
            SendVhmTargetMode(ctx);
        }
        return;
    }
    if (m.command == kVhmModeCompleteCmd) {
        std::lock_guard<std::mutex> lock(mutex_);
        inVhm_ = false;
        return;
    }
    // A request of the wrong size is neither counted nor obeyed.
    if (m.command == kColdRebootReq && m.sizeOk) {
        bool reboot;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counted before the setting is looked at, so RebootRequests also includes requests
            // that were told not to reboot.
            ++rebootRequests_;
            reboot = rebootOnRequest_;
        }
        // Without a unit the request is only counted. The call is made with the lock released.
        if (reboot && ctx.Unit() != nullptr) {
            ctx.Unit()->RequestReboot();
        }
    }
}

// Changes later answers only; nothing is sent to the unit from here. Both values change under one
// lock, so a request sees either the old pair or the new one.
void PowerManagerPeer::SetStateAnswer(uint32_t powerState, bool transportMode) {
    std::lock_guard<std::mutex> lock(mutex_);
    powerState_ = powerState;
    transport_ = transportMode;
}

// With false, a state request is dropped without a reply.
void PowerManagerPeer::SetAnswerStateRequest(bool answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answerState_ = answer;
}

void PowerManagerPeer::SetRebootOnRequest(bool reboot) {
    std::lock_guard<std::mutex> lock(mutex_);
    rebootOnRequest_ = reboot;
}

int PowerManagerPeer::RebootRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rebootRequests_;
}

bool PowerManagerPeer::InVhmMode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inVhm_;
}

// Counts entries into the mode, not requests for it.
int PowerManagerPeer::VhmEntries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vhmEntries_;
}

// Six words make up the 24 bytes of kWakeupRecordSize. A resume, for example, is 1, 0, 0, 0, 3, 0:
// the state first, the transport word at offset 12 and the wake mode at offset 16, where
// DecodeWakeup reads them.
std::vector<uint8_t> PowerManagerPeer::WakeupRecord(uint32_t powerState, uint32_t wakeMode,
                                                    bool transportMode) {
    std::vector<uint8_t> p;
    PutU32(&p, powerState);
    PutU32(&p, 0);
    PutU32(&p, 0);
    PutU32(&p, transportMode ? kTransportMode : 0);
    PutU32(&p, wakeMode);
    PutU32(&p, 0);
    return p;
}

bool PowerManagerPeer::SendWakeup(PeerContext& ctx, uint32_t wakeMode, bool transportMode) {
    return ctx.Publish("PwrMgr/Power/Level3",
                       WakeupRecord(kPowerStateWakeup, wakeMode, transportMode));
}

// A resume is a wakeup record with the kFromSuspend mode, published under its own name and never
// in transport mode.
bool PowerManagerPeer::SendResume(PeerContext& ctx) {
    return ctx.Publish("PwrMgr/Power/LevelRE",
                       WakeupRecord(kPowerStateWakeup, kFromSuspend, false));
}

bool PowerManagerPeer::SendShutdown(PeerContext& ctx) {
    return ctx.Publish("PwrMgr/Power/LevelS");
}

bool PowerManagerPeer::SendEmergencyShutdown(PeerContext& ctx) {
    return ctx.Publish("PwrMgr/Power/LevelE");
}

// The payload is the type alone, so kMasterReset goes out as the single word 1.
bool PowerManagerPeer::SendSuspend(PeerContext& ctx, uint32_t type) {
    return ctx.Publish("PwrMgr/Power/LevelSP", Word(type));
}

// Carries the record SendWakeup would publish, but with transport mode always off.
bool PowerManagerPeer::ResendWakeup(PeerContext& ctx, uint32_t wakeMode) {
    return ctx.Send(kResendWakeup, WakeupRecord(kPowerStateWakeup, wakeMode, false));
}

bool PowerManagerPeer::ResendShutdown(PeerContext& ctx) {
    return ctx.Send(kResendShutdown);
}

bool PowerManagerPeer::ResendSuspend(PeerContext& ctx, uint32_t type) {
    return ctx.Send(kResendSuspend, Word(type));
}

bool PowerManagerPeer::ResendEmergencyShutdown(PeerContext& ctx) {
    return ctx.Send(kResendEShutdown);
}

// OnMessage calls this on entering the mode. A direct call publishes the notification without
// touching inVhm_ or the entry count.
bool PowerManagerPeer::SendVhmTargetMode(PeerContext& ctx) {
    return ctx.Publish("PwrMgr/Power/VMCUTargetMode");
}

// The cast keeps the bit pattern, so -1 goes out as 0xFFFFFFFF.
bool PowerManagerPeer::SendIgnitionCount(PeerContext& ctx, int32_t count) {
    return ctx.Publish("PwMgr/IgnitionCount", Word(static_cast<uint32_t>(count)));
}

QUARV_SIM_PEER(PowerManagerPeer, PowerManagerPeer::kQueue);

}  // namespace quarv_sim
