// The two matrices of a phone-link update (power cuts, and the phone going
// away at each chunk) share one rig: a release of three packages the fake
// cloud serves and offers until the vehicle has it, the unit root's state
// before the update, and what the peers do at each start of the unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/e2e/phone_update_support.h"
#include "tests/e2e/power_cut_matrix_support.h"
#include "tests/e2e/usb_update_support.h"
#include "tools/cloud/fake_cloud.h"
#include "tools/sim/scenario.h"

namespace phone_matrix {

class PhoneMatrixRig {
  public:
    // The phone brings packages in chunks of `chunkBytes`; the release is tagged `tag`.
    PhoneMatrixRig(const std::string& tag, uint32_t chunkBytes);
    // Builds the release for the cloud and takes the unit root's snapshot; false with a reason.
    bool Prepare(std::string* why);

    // Each start: the VIN, the unit's own node for the interrogation, the
    // phone registered once the phone-link thread runs; the user asks for an
    // update at the first start, and again at a later one while the vehicle has
    // neither the release nor its manifest. With `disconnectAt` (from 1) the phone
    // goes away after that chunk of the first start and registers again once
    // the unit has taken the loss.
    power_cut::RunOptions Options(power_cut::Ignition ignition, int disconnectAt = 0);

    // The chunks the phone writes for the whole release.
    int Chunks() const;
    // The vehicle has the release (its records filed or pending).
    bool Installed() const;
    const power_cut::UnitSnapshot& Snapshot() const { return snapshot_; }
    // What the last run's disconnection came to: "ended the download", "came
    // after the download", or what was missing.
    const std::string& Disconnection() const { return disconnection_; }

  private:
    void Greet(quarv_sim::Scenario& sim, int start, int disconnectAt);
    void ScriptCloud();

    uint32_t chunkBytes_;
    std::unique_ptr<e2e::StickFactory> factory_;
    std::unique_ptr<quarv_cloud::FakeCloud> cloud_;
    phone_e2e::CloudRelease release_;
    power_cut::UnitSnapshot snapshot_;
    std::string disconnection_;
};

}  // namespace phone_matrix
