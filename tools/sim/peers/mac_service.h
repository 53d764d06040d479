// The MAC address answer of a head-unit service (Bluetooth, Wi-Fi): a request
// without payload is answered with the six bytes of the service's MAC address,
// first byte first. The address and whether the service answers at all are
// the test's to set; requests are counted.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "tools/sim/peer.h"

namespace quarv_sim {

class MacAnswer {
  public:
    using Mac = std::array<uint8_t, 6>;

    // `request` arrives from the unit; the answer `response` goes to the unit
    // under the source name `answerSource`.
    MacAnswer(uint32_t request, uint32_t response, std::string answerSource, Mac mac)
        : request_(request),
          response_(response),
          answerSource_(std::move(answerSource)),
          mac_(mac) {}

    // True when `m` was the request (answered unless silent).
    bool OnMessage(const SimMessage& m, PeerContext& ctx);
    // The spec row of the request for the peer's decoder.
    MessageSpec RequestSpec(const char* name) const;

    void SetMac(const Mac& mac);
    Mac GetMac() const;
    // A silent service counts requests and answers none.
    void SetSilent(bool silent);
    int Requests() const;

  private:
    const uint32_t request_;
    const uint32_t response_;
    const std::string answerSource_;
    mutable std::mutex mutex_;
    Mac mac_;
    bool silent_ = false;
    int requests_ = 0;
};

}  // namespace quarv_sim
