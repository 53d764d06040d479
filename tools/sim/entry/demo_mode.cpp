#include "tools/sim/entry/demo_mode.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/mmcfg.h"
#include "platform/qel_dispatcher.h"
#include "platform/settings.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/peers/system_manager.h"
#include "tools/sim/scenario.h"
#include "tools/sim/stick.h"

using namespace quarv_sim;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPm = PowerManagerPeer::kQueue;

void Say(const std::string& text) {
    std::printf("  %s\n", text.c_str());
    std::fflush(stdout);
}

std::string Bar(unsigned done, unsigned total) {
    constexpr unsigned kWidth = 20;
    const unsigned fill = total == 0 ? 0 : (done > total ? kWidth : done * kWidth / total);
    return "[" + std::string(fill, '#') + std::string(kWidth - fill, '.') + "]";
}

// One readable line per message the head unit's user or its services would notice.
void Narrate(const SimMessage& m) {
    if (m.direction == Direction::kEvent) {
        if (m.name == "unit started") {
            Say("The unit's process starts");
        } else if (m.name == "unit ended") {
            Say("The unit's process ended (" + m.Field("status") + ")");
        } else if (m.name == "reboot") {
            Say("Reboot: application partition " + m.Field("active") + " is active");
        } else if (m.name == "stick inserted") {
            Say("USB stick inserted");
        }
        return;
    }
    if (m.direction != Direction::kReceived) {
        return;
    }
    const uint32_t c = m.command;
    if (m.queue == kPm) {
        if (c == PowerManagerPeer::kGetCurrentStateReq) {
            Say("Power manager: the unit asks for the power state");
        } else if (c == PowerManagerPeer::kWakeupComplete) {
            Say("Power manager: wake-up complete");
        } else if (c == PowerManagerPeer::kColdRebootReq) {
            Say("Power manager: the unit asks for a reboot");
        } else if (!m.name.empty()) {
            Say("Power manager: " + m.name);
        }
    } else if (m.queue == SystemManagerPeer::kQueue && c == SystemManagerPeer::kRegisterReq) {
        Say("System manager: " + m.Field("module") + " registered");
    } else if (m.queue == HmiPeer::kQueue) {
        if (c == HmiPeer::kInstallProgress) {
            const unsigned n = static_cast<unsigned>(std::stoul("0" + m.Field("package")));
            const unsigned total = static_cast<unsigned>(std::stoul("0" + m.Field("count")));
            Say("HMI: installing package " + std::to_string(n) + " of " + std::to_string(total) +
                " " + Bar(n, total));
        } else if (c == HmiPeer::kCuProgress) {
            const unsigned p = static_cast<unsigned>(std::stoul("0" + m.Field("percent")));
            Say("HMI: update progress " + std::to_string(p) + "% " + Bar(p, 100));
        } else if (c == HmiPeer::kErrorCode) {
            Say("HMI: error " + m.Field("text"));
        } else if (c == HmiPeer::kInstallationCompleted) {
            Say("HMI: installation complete");
        } else if (c == HmiPeer::kRebooting) {
            Say("HMI: the head unit restarts now");
        } else if (c == qel::kCmdNotification) {
            const std::string& what = m.notification.empty() ? m.name : m.notification;
            Say("HMI: the unit announces \"" + what + "\"");
        } else {
            Say("HMI: " + (m.name.empty() ? Hex(c) : m.name));
        }
    }
}

// Steps of the update that only the unit's log shows, as the narration tells them.
const char* Story(const std::string& line) {
    static const struct {
        const char* marker;
        const char* story;
    } kStories[] = {
        {"exists start the installation", "Update manager: the stick holds an update manifest"},
        {"USB mount point set as available", "Update manager: the USB stick is the update medium"},
        {"Entering state sInitiation", "Update manager: initiating the update"},
        {"Entering state sDownload", "Update manager: download state, packages are requested"},
        {"Entering state sInstallation", "Update manager: installation state"},
        {"Entering state sError", "Update manager: error state"},
    };
    for (const auto& s : kStories) {
        if (line.find(s.marker) != std::string::npos) {
            return s.story;
        }
    }
    return nullptr;
}

// Follows the unit's log from its present end: milestones as readable lines,
// every line when verbose.
class LogFollower {
  public:
    LogFollower(std::string path, bool verbose) : path_(std::move(path)), verbose_(verbose) {
        std::error_code ec;
        offset_ = fs::exists(path_, ec) ? fs::file_size(path_, ec) : 0;
        thread_ = std::thread([this] { Run(); });
    }
    ~LogFollower() {
        stop_ = true;
        thread_.join();
        Drain();
    }

  private:
    void Run() {
        while (!stop_) {
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void Drain() {
        std::ifstream in(path_);
        if (!in) {
            return;
        }
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) {
                break;  // a line still being written: read it whole next time
            }
            offset_ += line.size() + 1;
            const size_t hook = line.find("SWHOOK::");
            if (verbose_) {
                std::printf("    unit| %s\n", line.c_str());
            } else if (hook != std::string::npos) {
                std::printf("    milestone: %s\n", line.c_str() + hook + std::strlen("SWHOOK::"));
            } else if (const char* story = Story(line)) {
                Say(story);
            }
        }
        std::fflush(stdout);
    }

    const std::string path_;
    const bool verbose_;
    uintmax_t offset_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void ShowInstalled() {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it("/fs/rwdata/.Version", ec), end; !ec && it != end;
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (names.empty()) {
        Say("(no version records)");
    }
    for (const auto& n : names) {
        Say(n);
    }
    qel::BootState state;
    qel::ReadBootState(&state);
    Say(std::string("active application partition: ") + state.active);
}

}  // namespace

int RunDemo(int argc, char** argv) {
    std::string quarv;
    std::string stick = kStickMountPoint;
    bool verbose = false;
    int idleSeconds = 30;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quarv" && i + 1 < argc) {
            quarv = argv[++i];
        } else if (a == "--stick" && i + 1 < argc) {
            stick = argv[++i];
        } else if (a == "--idle" && i + 1 < argc) {
            idleSeconds = std::atoi(argv[++i]);
        } else if (a == "--verbose") {
            verbose = true;
        } else {
            std::fprintf(stderr,
                         "usage: quarv-sim demo --quarv PROGRAM [--stick FOLDER] [--idle SECONDS] "
                         "[--verbose]\n");
            return 2;
        }
    }
    if (quarv.empty() || idleSeconds <= 0) {
        std::fprintf(stderr, "quarv-sim demo: --quarv PROGRAM is needed\n");
        return 2;
    }
    ScenarioOptions options;
    options.unitCommand = {quarv};
    options.unitOutput = "/dev/null";  // the unit's log is followed instead
    // Information and state-machine lines carry the steps the narration tells.
    options.unitEnvironment = {"QEL_LOG_ZONES=0x20000020"};
    Scenario sim(options);
    sim.GetJournal().AddObserver(&Narrate);
    const std::chrono::seconds idle(idleSeconds);
    std::printf("\n== The head unit\n");
    {
        LogFollower follower(qel::LogFile(), verbose);
        if (!sim.Start()) {
            std::fprintf(stderr, "quarv-sim demo: %s\n", sim.Error().c_str());
            return 1;
        }
        const bool awake =
            sim.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), idle).has_value();
        if (!awake) {
            Say(sim.UnitRunning()
                    ? "The unit did not complete its wake-up"
                    : "The unit ended without waking up: its start-up is not built yet");
        } else if (!sim.InsertStick(stick)) {
            Say("The stick cannot be inserted: " + sim.Error());
        } else {
            // Follow the unit until the new software runs or it shows nothing more.
            uint64_t mark = sim.Mark();
            bool rebooted = false;
            for (;;) {
                MessageMatch anything;
                const auto m = sim.WaitFor(anything, idle, mark);
                if (!m) {
                    Say(sim.UnitRunning() ? "The unit showed nothing more for " +
                                                std::to_string(idleSeconds) + " s"
                                          : "The unit is no longer running");
                    break;
                }
                mark = m->seq;
                rebooted = rebooted || (m->direction == Direction::kEvent && m->name == "reboot");
                if (rebooted && m->queue == kPm &&
                    m->command == PowerManagerPeer::kWakeupComplete) {
                    Say("The head unit is up again with the new software");
                    break;
                }
            }
        }
        sim.StopUnit();
    }
    std::printf("\n== Installed versions after the update\n");
    ShowInstalled();
    return 0;
}
