// quarv under the simulator: a USB stick with a manifest drives the manager to
// its download request, which the real install thread answers. Until the USB
// installer is part of the program the request is refused with the general
// failure, and the manager goes through its error state back to idle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/e2e_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;
using e2e::kWait;

namespace {

namespace fs = std::filesystem;

// Polls the unit's log for `text` after `from`; the position after it, or npos.
size_t WaitForLog(Scenario& sim, const std::string& text, size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        const size_t at = sim.UnitLog().find(text, from);
        if (at != std::string::npos) {
            return at + text.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string::npos;
}

TEST(InstallThreadE2E, UsbDownloadIsRefusedUntilTheUsbInstallerLands) {
    ScenarioOptions options = e2e::OptionsFor(e2e::Unit::kQuarv);
    // State entries, information, warnings and errors.
    options.unitEnvironment = {"QEL_LOG_ZONES=0xE0000020"};
    Scenario sim(options);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    ASSERT_TRUE(
        sim.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete), kWait));
    ASSERT_NE(WaitForLog(sim, "qelOnEntry of sIdle +"), std::string::npos) << sim.UnitLog();

    const fs::path stick = "/tmp/engine-stick";
    fs::create_directories(stick / "Packages");
    std::ofstream(stick / "install.lst") << "[LUMOGen3.0_A]\nItem1=App\nOpen1=Packages/a.tar.gz\n";
    std::ofstream(stick / "Packages" / "a.tar.gz") << "archive";
    const uint64_t mark = sim.Mark();
    ASSERT_TRUE(sim.InsertStick(stick)) << sim.Error();

    // The manager's request reached the install thread, which refused it.
    const size_t refused = WaitForLog(
        sim, "SWHOOK:: The USB installer is not available, update type 0 can't be served");
    ASSERT_NE(refused, std::string::npos) << sim.UnitLog();
    const size_t sent = WaitForLog(sim, "Sending 1805 with error 35 in phase 4", refused);
    ASSERT_NE(sent, std::string::npos) << sim.UnitLog();
    // The manager's 1805 reaction: the error state tells the HMI and goes back to idle.
    const size_t error = WaitForLog(sim, "qelOnEntry of sError +", sent);
    ASSERT_NE(error, std::string::npos) << sim.UnitLog();
    EXPECT_NE(WaitForLog(sim, "Error info is 35:and error happened in phase4", error),
              std::string::npos);
    EXPECT_TRUE(sim.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kErrorState), kWait, mark));
    EXPECT_NE(WaitForLog(sim, "qelOnEntry of sIdle +", error), std::string::npos) << sim.UnitLog();
    // 35 has no HMI text: no error code was shown.
    MessageMatch shown = Received(HmiPeer::kQueue, 185);
    EXPECT_TRUE(sim.GetJournal().Matching(shown, mark).empty());
    EXPECT_TRUE(sim.UnitRunning());
    fs::remove_all(stick);
}

}  // namespace
