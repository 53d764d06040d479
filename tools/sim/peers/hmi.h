// The HMI: records what the unit shows the user (per-package progress,
// errors, completion, reboot notice, consumer-update progress, replies),
// follows the unit's availability notification and sends the user's requests.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/peer.h"

namespace quarv_sim {

class HmiPeer : public Peer {
  public:
    static constexpr const char* kQueue = "HMI_MID";
    // Published by the unit at its initialisation: u32 1.
    static constexpr const char* kUnitAvailability = "OVRA/Availability";

    // Messages from the unit.
    static constexpr uint32_t kUsbDeviceNotFound = 176;      // 0xB0, u32
    static constexpr uint32_t kInstallationCompleted = 180;  // 0xB4, u32 update kind
    static constexpr uint32_t kInstallProgress = 182;        // 0xB6, t_UpdateStatus
    static constexpr uint32_t kRebooting = 184;              // 0xB8
    static constexpr uint32_t kErrorCode = 185;              // 0xB9, char[200]
    static constexpr uint32_t kErrorState = 186;             // 0xBA
    static constexpr uint32_t kLumoActivatedDisplay = 208;   // 0xD0, u8
    static constexpr uint32_t kCuProgress = 209;             // 0xD1, u8 percent
    static constexpr uint32_t kUpdateStatusSize = 202;
    static constexpr uint32_t kErrorTextSize = 200;

    // Requests of the user.
    static constexpr uint32_t kAutoUpdateOnReq = 210;         // 0xD2
    static constexpr uint32_t kAutoUpdateOffReq = 211;        // 0xD3
    static constexpr uint32_t kSwDetailsReq = 212;            // 0xD4
    static constexpr uint32_t kLumoActivatedNoDisplay = 217;  // 0xD9
    static constexpr uint32_t kVersionDataReq = 247;          // 0xF7
    static constexpr uint32_t kCcpuVersionReq = 352;          // 0x160
    static constexpr uint32_t kCcpuAboutReq = 354;            // 0x162
    static constexpr uint32_t kUserSelectCuStartReq = 34048;  // 0x8500

    struct Progress {
        uint8_t package;  // counted from 1
        uint8_t count;    // packages in the section
    };

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void DecodeSent(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;
    std::vector<std::string> Subscriptions() const override;

    // Sends one of the user's requests (no payload) to the unit.
    bool Request(PeerContext& ctx, uint32_t command);

    std::vector<Progress> ProgressShown() const;
    std::vector<std::string> ErrorsShown() const;
    std::vector<uint32_t> Completions() const;  // update kinds of 180
    int RebootNotices() const;
    // The last "OVRA/Availability" value heard; none before the first.
    std::optional<uint32_t> UnitAvailability() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Progress> progress_;
    std::vector<std::string> errors_;
    std::vector<uint32_t> completions_;
    int reboots_ = 0;
    std::optional<uint32_t> availability_;
};

}  // namespace quarv_sim
