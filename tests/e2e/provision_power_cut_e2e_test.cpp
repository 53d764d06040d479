// A power cut while the diagnostic service stores new provision data: the
// power is cut right after each durable step of the set-provision-data
// routine (after the write, before the answer) and the store must then hold
// the old or the new 136 bytes, never a mix; the unit starts again and
// answers with the CRC of what the store holds.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/e2e/diag_unit_support.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/power_cut_matrix_support.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;
using namespace diag_e2e;
using e2e::kWait;

namespace {

// The test and the unit meet in this folder: the unit's output goes to unit.out, its step lines
// are read back from here, and the crash file that names the cut is laid here.
const std::string kDir = std::string(power_cut::kHarnessDir) + "/provision";
constexpr uint32_t kSetProvisionData = 33;
constexpr uint32_t kProvisionCrc = 32;

ScenarioOptions CountedOptions() {
    ScenarioOptions o;
    o.unitCommand = power_cut::CountedUnitCommand(kDir);
    o.unitEnvironment = {"QEL_LOG_ZONES=0xE0000000", "QEL_TIME_SCALE=0.05"};
    o.unitOutput = kDir + "/unit.out";
    return o;
}

// Waits until the first start has logged no new step for a while.
size_t StepsAtRest(const Scenario& sim) {
    // Each change of the count restarts the quiet time, so the wait ends once the unit runs and
    // 700 ms pass without a new step. If that never happens, the last count is still returned
    // after kWait and no failure is raised; callers must compare it themselves.
    size_t last = power_cut::StepLines(kDir, 1).size();
    auto since = std::chrono::steady_clock::now();
    const auto end = since + kWait;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const size_t now = power_cut::StepLines(kDir, 1).size();
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (sim.UnitRunning() &&
                   std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(700)) {
            break;
        }
    }
    return last;
}

// Must run before a Scenario starts, since step lines left from the former run would shift every
// count. Errors are swallowed; they would surface later as missing steps.
void FreshRunFolder() {
    std::error_code ec;
    std::filesystem::remove_all(kDir, ec);
    std::filesystem::create_directories(kDir, ec);
}

class ProvisionPowerCut : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallRecord("LU5T-APP-33", "LUMO3_3.3.0", "Application");
        // The old block goes into the store before the snapshot is taken, so that each Restore
        // brings it back and every cut starts from the same bytes.
        ASSERT_TRUE(qel_test::WriteStoreBytes(kProvisionDataOffset, old_));
        ASSERT_TRUE(SetProvisioned(1, 1));
        std::string error;
        ASSERT_TRUE(snapshot_.Take(&error)) << error;
    }

    const std::vector<uint8_t> old_ = ProvisionData(100);
    const std::vector<uint8_t> new_ = ProvisionData(200);
    // Lies beside kDir and not inside it, or FreshRunFolder would delete the snapshot.
    power_cut::UnitSnapshot snapshot_{std::string(power_cut::kHarnessDir) + "/provision_state"};
};

// One uncut run finds out which steps the routine takes; then one run per step is cut there,
// checked on the stopped unit and checked again after a restart.
TEST_F(ProvisionPowerCut, ACutAfterAnyStepLeavesTheOldOrTheNewBlock) {
    // The counting run: the steps of the routine are those after the rest.
    FreshRunFolder();
    size_t atRest = 0;
    std::vector<std::string> routineSteps;
    {
        Scenario sim(CountedOptions());
        ASSERT_TRUE(StartAwake(&sim)) << sim.Error();
        atRest = StepsAtRest(sim);
        Tester tester(&sim);
        const auto answer = tester.Ask(kSetProvisionData, new_);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->Field("status"), "0");
        // Steps may still be logged after the answer, so the count is taken only once the unit is
        // quiet again.
        StepsAtRest(sim);
        const std::vector<std::string> all = power_cut::StepLines(kDir, 1);
        // With 40 steps at rest and 43 in all, entries 40 to 42 are the routine's.
        routineSteps.assign(all.begin() + static_cast<std::ptrdiff_t>(atRest), all.end());
    }
    ASSERT_FALSE(routineSteps.empty());
    bool written = false;
    for (const std::string& s : routineSteps) {
        written = written || s.find("store written /dev/hd0 at 1") != std::string::npos;
    }
    ASSERT_TRUE(written) << "the routine's write is no step of its own";

    for (size_t i = 0; i < routineSteps.size(); ++i) {
        // Steps count from 1 over the whole start: with 40 at rest, i = 0 gives step 41.
        const uint64_t step = atRest + i + 1;
        SCOPED_TRACE("cut after step " + routineSteps[i]);
        std::string error;
        ASSERT_TRUE(snapshot_.Restore(&error)) << error;
        FreshRunFolder();
        qel_test::WriteFile(kDir + "/crash", "1 " + std::to_string(step) + "\n");
        Scenario sim(CountedOptions());
        ASSERT_TRUE(StartAwake(&sim)) << "cut before the request: the start-up took more steps";
        // The cut is a plain step number, so one start-up step more or less would move it to
        // another place.
        ASSERT_EQ(StepsAtRest(sim), atRest) << "the start-up took other steps than counted";
        const uint64_t mark = sim.Mark();
        Tester tester(&sim);
        EXPECT_FALSE(tester.Ask(kSetProvisionData, new_, std::chrono::seconds(5)))
            << "answered, so not cut";
        ASSERT_TRUE(sim.WaitFor(Event("unit ended"), kWait, mark));
        const std::vector<std::string> steps = power_cut::StepLines(kDir, 1);
        // The cut step is the last one logged: nothing ran after it.
        ASSERT_EQ(steps.size(), step);
        EXPECT_EQ(steps.back(), routineSteps[i]);

        // Read while the unit is down, before the restart could change the store.
        const std::vector<uint8_t> stored =
            qel_test::ReadStoreBytes(kProvisionDataOffset, kProvisionDataBytes);
        EXPECT_TRUE(stored == old_ || stored == new_) << "a mix of the old and the new block";
        if (routineSteps[i].find("store written") != std::string::npos) {
            EXPECT_EQ(stored, new_) << "the write was complete when it counted as a step";
        }
        // The next start answers from what the store holds.
        ASSERT_TRUE(sim.Restart());
        // The mark was set after the first wake-up completed, so only the second start can satisfy
        // this wait.
        ASSERT_TRUE(sim.WaitFor(
            Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete), kWait, mark));
        const auto crc = tester.Ask(kProvisionCrc);
        ASSERT_TRUE(crc);
        EXPECT_EQ(AnswerData(*crc),
                  Le32(static_cast<uint32_t>(qel_test::ComplementedCrc32OfBytes(stored))));
    }
}

}  // namespace
