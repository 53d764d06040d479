// The demonstration's story tells what the simulator heard and did in the
// unit's own order, whichever comes first: a line of the unit's log, or a
// message on one of the simulator's receiving threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/e2e/usb_update_support.h"
#include "tools/sim/entry/demo_story.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"

namespace {

namespace fs = std::filesystem;
using quarv_sim::Direction;
using quarv_sim::HmiPeer;
using quarv_sim::PowerManagerPeer;
using quarv_sim::SimMessage;

constexpr const char* kLog = "/tmp/story/unit.log";

// One line of the unit's log, as the unit writes it.
void Log(const std::string& text) {
    std::ofstream(kLog, std::ios::app)
        << "02:15:35.141403 USBUPDT_MID [29] Function:81 " << text << "\n";
}

SimMessage FromUnit(const std::string& queue, uint32_t command, quarv_sim::Fields fields = {}) {
    SimMessage m;
    m.direction = Direction::kReceived;
    m.queue = queue;
    m.source = "USBUPDT_MID";
    m.command = command;
    m.fields = std::move(fields);
    return m;
}

SimMessage Progress(int package) {
    return FromUnit(HmiPeer::kQueue, HmiPeer::kInstallProgress,
                    {{"package", std::to_string(package)}, {"count", "3"}});
}

SimMessage Act(const std::string& name, quarv_sim::Fields fields = {}) {
    SimMessage m;
    m.direction = Direction::kEvent;
    m.source = "quarv-sim";
    m.name = name;
    m.fields = std::move(fields);
    return m;
}

// What the story tells while `steps` feed it.
std::string Tell(const std::function<void(demo::Story&)>& steps) {
    fs::remove_all(fs::path(kLog).parent_path());
    fs::create_directories(fs::path(kLog).parent_path());
    std::ofstream(kLog).close();
    testing::internal::CaptureStdout();
    {
        demo::Story story(kLog, false);
        steps(story);
        story.Finish();
    }
    return testing::internal::GetCapturedStdout();
}

TEST(DemoStory, AMessageIsToldWhereTheUnitLoggedItsSending) {
    // The unit sends the progress, then copies and asks for the installation;
    // its message reaches the story before or after all of that is logged.
    for (const bool messageFirst : {true, false}) {
        SCOPED_TRACE(messageFirst ? "message first" : "log first");
        const std::string out = Tell([&](demo::Story& story) {
            Log("Sending msg (1803) from OvraMgrThread to queue InstallThread");
            if (messageFirst) {
                story.OnMessage(Progress(1));
            }
            Log("Sending msg (182) from USBUPDT_MID to 1");
            Log("SWHOOK:: Copied to /fs/images/ovra_installcache/pkg_app.tar.gz");
            Log("Sending msg (1806) from OvraMgrThread to queue InstallThread");
            if (!messageFirst) {
                story.OnMessage(Progress(1));
            }
        });
        EXPECT_TRUE(e2e::LogInOrder(
            out,
            {"1803 download request", "HMI 0xB6 copy    package 1 of 3",
             "pkg_app.tar.gz copied to /fs/images/ovra_installcache/", "1806 install request"}))
            << out;
    }
}

TEST(DemoStory, AnActOfTheSimulatorIsToldWhereTheLogStoodWhenItActed) {
    const std::string out = Tell([](demo::Story& story) {
        Log("Sending msg (184) from USBUPDT_MID to 1");
        // The unit ends before it logs the sending of the reboot request.
        story.OnMessage(FromUnit(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq));
        story.OnMessage(Act("unit ended", {{"status", "exit 0"}}));
        story.OnMessage(Act("reboot", {{"active", "B"}, {"image_update", "2"}}));
        Log("Active App Partition /dev/hd0t178");  // the next process
        // The reboot notice, sent first, comes last to the story.
        story.OnMessage(FromUnit(HmiPeer::kQueue, HmiPeer::kRebooting));
    });
    EXPECT_TRUE(e2e::LogInOrder(out, {"HMI 0xB8: the head unit restarts now",
                                      "Power manager 0xF40E: the unit asks for a cold reboot",
                                      "Unit: process ended (exit 0)",
                                      "Simulator: the unit's boot: application partition B active",
                                      "Unit: active application partition /dev/hd0t178"}))
        << out;
}

}  // namespace
