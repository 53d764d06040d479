// quarv under the simulator for the vehicle interrogation: the outbound
// diagnostic service plays the vehicle's ECUs, the utility module and the HMI
// ask for logs, and the unit's own log tells what each generation found.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/peers/outbound_diag_service.h"
#include "tools/sim/scenario.h"

namespace e2e {

// The unit's time scale in these tests, and its DIL bounds at that scale.
inline constexpr double kDilTimeScale = 0.1;
inline constexpr std::chrono::milliseconds kDilPhase{1500};       // availability, DTC
inline constexpr std::chrono::milliseconds kDilGeneration{4500};  // the whole generation

// What the unit's log says one ECU was found to be.
struct EcuFound {
    std::string state;  // "present", "absent", ...
    size_t dtcs = 0;
};

class DilUnit {
  public:
    // `prefix`: a program the unit runs under (strace); `environment`: more settings.
    explicit DilUnit(std::vector<std::string> prefix = {},
                     std::vector<std::string> environment = {});
    // Starts the unit and waits for its wake-up.
    bool Start();
    quarv_sim::Scenario& Sim() { return sim_; }
    quarv_sim::OutboundDiagPeer* Ecus() { return sim_.Peer<quarv_sim::OutboundDiagPeer>(); }

    // One request of the utility module; the unit's log of its generation once
    // the module got its answer (none within `wait`: nullopt).
    std::optional<std::string> RequestLog(std::chrono::milliseconds wait);
    // The utility module's answers so far.
    size_t UtilityAnswers();
    size_t LogSize() const;
    std::string LogSince(size_t from) const;

  private:
    quarv_sim::Scenario sim_;
};

// The ECUs a log section reports ("SWHOOK:: ECU 726: present, 2 DTCs"), by id.
std::map<uint32_t, EcuFound> EcusFound(const std::string& log);
// The length of the generation the section reports, in ms.
std::optional<long> GenerationMs(const std::string& log);
size_t CountOf(const std::string& text, const std::string& what);

}  // namespace e2e
