// The utility module: asks the unit for a vehicle log (3) and takes the
// unit's answer that the log request is done (4: {u8 log present; char path[256]}).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/peer.h"

namespace quarv_sim {

class UtilityPeer : public Peer {
  public:
    static constexpr const char* kQueue = "UTIL_MID";
    static constexpr uint32_t kGenerateLog = 3;
    static constexpr uint32_t kLogDone = 4;
    static constexpr size_t kLogDoneSize = 257;

    struct LogDone {
        bool present = false;
        std::string path;
    };

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void DecodeSent(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;

    // Sends the log request to the unit.
    bool RequestLog(PeerContext& ctx);
    // The well-sized answers received so far.
    std::vector<LogDone> Answers() const;

  private:
    mutable std::mutex mutex_;
    std::vector<LogDone> answers_;
};

}  // namespace quarv_sim
