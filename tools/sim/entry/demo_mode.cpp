#include "tools/sim/entry/demo_mode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/mmcfg.h"
#include "platform/settings.h"
#include "tools/sim/entry/demo_media.h"
#include "tools/sim/entry/demo_story.h"
#include "tools/sim/entry/demo_unit_state.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/scenario.h"
#include "tools/sim/stick.h"

using namespace quarv_sim;

namespace {

using Clock = std::chrono::steady_clock;

// The unit's waits (the pause before the reboot request, retries) shrink by
// this factor: short enough not to bore, long enough to follow.
constexpr const char* kDefaultTimeScale = "0.2";
// Information, the transfers' milestones and state-machine lines carry the
// milestones the story tells.
constexpr const char* kLogZones = "QEL_LOG_ZONES=0x20100020";
// The shortest wait for the unit's wake-up: a start on a busy machine may take
// longer than a short quiet time that ends the story.
constexpr int kWakeUpSeconds = 20;

struct DemoOptions {
    std::string quarv;
    std::string medium = "usb";
    std::string stick = kStickMountPoint;
    std::string packages;  // the cloud's package folder (Wi-Fi)
    std::string timeScale = kDefaultTimeScale;
    int idleSeconds = 30;
    bool verbose = false;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: quarv-sim demo --quarv PROGRAM [--medium usb|wifi|phone] [--stick FOLDER] "
                 "[--packages FOLDER] [--idle SECONDS] [--time-scale FACTOR] [--verbose]\n");
    return 2;
}

bool ParseOptions(int argc, char** argv, DemoOptions* o) {
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--quarv" && hasValue) {
            o->quarv = argv[++i];
        } else if (a == "--stick" && hasValue) {
            o->stick = argv[++i];
        } else if (a == "--medium" && hasValue) {
            o->medium = argv[++i];
        } else if (a == "--packages" && hasValue) {
            o->packages = argv[++i];
        } else if (a == "--idle" && hasValue) {
            o->idleSeconds = std::atoi(argv[++i]);
        } else if (a == "--time-scale" && hasValue) {
            o->timeScale = argv[++i];
        } else if (a == "--verbose") {
            o->verbose = true;
        } else {
            return false;
        }
    }
    char* end = nullptr;
    const double scale = std::strtod(o->timeScale.c_str(), &end);
    return !o->quarv.empty() && o->idleSeconds > 0 && end != o->timeScale.c_str() && *end == '\0' &&
           scale > 0.0 && scale <= 1.0 && demo::FindMedium(o->medium) != nullptr;
}

// Lets the story tell what follows for up to `longest`, until the unit is quiet.
void Settle(const demo::Story& story, std::chrono::milliseconds longest) {
    const auto until = Clock::now() + longest;
    while (Clock::now() < until &&
           Clock::now() - story.LastActivity() < std::chrono::milliseconds(500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Follows the unit until it is up again after the update's reboot, shows a
// failure, goes quiet or ends.
void FollowUpdate(Scenario& sim, const demo::Story& story, const DemoOptions& o) {
    const std::chrono::seconds idle(o.idleSeconds);
    bool gone = false;
    Clock::time_point goneSince = Clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const demo::Progress p = story.Now();
        if (p.upAgain) {
            Settle(story, std::chrono::seconds(2));
            return;
        }
        if (!p.failure.empty()) {
            Settle(story, std::chrono::seconds(3));
            return;
        }
        if (Clock::now() - story.LastActivity() > idle) {
            std::printf("  The unit showed nothing more for %d s\n", o.idleSeconds);
            return;
        }
        if (sim.UnitRunning()) {
            gone = false;
        } else if (!gone) {
            gone = true;
            goneSince = Clock::now();
        } else if (Clock::now() - goneSince > std::chrono::seconds(3)) {
            std::printf("  The unit's process is no longer running\n");
            return;
        }
    }
}

// Why the update did not complete; empty when it did.
std::string Shortfall(const demo::DemoMedium& medium, const demo::Progress& p,
                      const demo::UnitState& before, const demo::UnitState& after) {
    if (!p.failure.empty()) {
        return p.failure;
    }
    if (medium.showsCompletion && !p.completionShown) {
        return "the HMI was not told that the installation is complete";
    }
    if (!p.rebootAsked) {
        return "the unit did not ask for the reboot";
    }
    if (!p.rebooted || !p.upAgain) {
        return "the unit did not come up again after the reboot";
    }
    if (p.appsToggled && after.boot.active == before.boot.active) {
        return "the new application partition is not active";
    }
    if (p.imagesToggled && after.boot.imageUpdate < IMG_UPDATE_ACTIVATED) {
        return "the new images were not activated";
    }
    return "";
}

}  // namespace

int RunDemo(int argc, char** argv) {
    DemoOptions o;
    if (!ParseOptions(argc, argv, &o)) {
        return Usage();
    }
    const demo::DemoMedium& medium = *demo::FindMedium(o.medium);
    std::printf("\n==== %s\n", medium.heading);
    demo::MediumArgs args;
    args.stick = o.stick;
    args.packages = o.packages;
    args.waitSeconds = o.idleSeconds;
    demo::MediumRun run;
    std::string prepared;
    if (!medium.prepare(args, &run, &prepared)) {
        std::printf("\n== Result: the update could not be prepared: %s\n", prepared.c_str());
        return 1;
    }
    const demo::UnitState before = demo::ReadUnitState();
    demo::ShowUnitState("The head unit before the update", before);
    std::printf("\n== The update (seconds since the simulator started)\n");
    std::fflush(stdout);

    // The story outlives the scenario: its observer may still run while the
    // scenario ends the unit.
    demo::Story story(qel::LogFile(), o.verbose);
    ScenarioOptions options;
    options.unitCommand = {o.quarv};
    options.unitOutput = "/dev/null";  // the unit's log is followed instead
    options.unitEnvironment = {kLogZones, "QEL_TIME_SCALE=" + o.timeScale};
    Scenario sim(options);
    sim.GetJournal().AddObserver([&story](const SimMessage& m) { story.OnMessage(m); });
    std::string problem;
    if (!sim.Start()) {
        problem = "the unit cannot be started: " + sim.Error();
    } else if (!sim.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete),
                            std::chrono::seconds(std::max(o.idleSeconds, kWakeUpSeconds)))) {
        problem = sim.UnitRunning() ? "the unit did not complete its wake-up"
                                    : "the unit ended without waking up";
    } else if (!medium.offer(sim, args, &run, &problem)) {
        // the reason is in `problem`
    } else {
        FollowUpdate(sim, story, o);
    }
    story.Finish();
    sim.StopUnit();

    const demo::UnitState after = demo::ReadUnitState();
    demo::ShowUnitState("The head unit after the update", after);
    if (problem.empty()) {
        problem = Shortfall(medium, story.Now(), before, after);
    }
    if (!problem.empty()) {
        std::printf("\n== Result: the update did not complete: %s\n", problem.c_str());
        return 1;
    }
    std::printf("\n== Result: the update completed, the new software runs\n");
    return 0;
}
