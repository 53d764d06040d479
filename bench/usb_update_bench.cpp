// An end-to-end USB update of a generated stick (about 512 MiB of packages:
// one application, several images, incompressible contents), from the stick's
// insertion to the unit's reboot request, side by side in the same run with
// the floor of the same work done by the host's tools: cp of the packages into
// a cache folder, tar -xzf of each, openssl dgst -sha256 of every extracted
// file. Also the peak resident memory of the unit's process and where the
// update's time went (from the unit's log). Runs inside a unit root only:
//
//   cmake --build build/rel --target run_usb_update_bench
//   build/rel/unitroot/quarv-unitroot build/rel/bench/usb_update_bench [--stick_mib=N]
//       [--time_scale=F] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/median_support.h"
#include "bench/resident_peak_support.h"
#include "bench/tool_run_support.h"
#include "bench/unit_log_support.h"
#include "bench/unit_state_support.h"
#include "bench/update_run_support.h"
#include "bench/usb_stick_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/scenario.h"
#include "tools/sim/stick.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Holds the saved unit state, the unit's output and one log per update. It is also handed to the
// restore before each update, and only its state folder is removed at the end.
constexpr const char* kWorkDir = "/tmp/usb_bench";
// On the image store's file system, where the unit keeps its install cache.
constexpr const char* kFloorCache = "/fs/images/usb_bench_floor";
// The two bits give 0x20001000, which the unit receives as hex text in QEL_LOG_ZONES. The
// breakdown of an update is read from the log, so dropping a zone here takes away lines it is
// built from.
constexpr uint32_t kLogZones = (1u << 29) | (1u << 12);  // information lines and pauses

// Filled from the command line before the first benchmark runs. The stick is laid out once with
// the size found then, so a later change of stickMiB would have no effect.
struct Settings {
    uint64_t stickMiB = 512;
    double timeScale = 0.01;
    // Limit for one update's wait for the reboot request, not for the whole run.
    int timeoutSeconds = 1200;
    std::vector<std::string> unitPrefix;  // e.g. strace and its options, to look closer
} g_settings;

// The steps of the road as the unit's log shows their ends. A command's line, and
// an extraction's, comes after it and the two flushes of the file systems that follow.
const std::vector<bench::StepMarker> kSteps = {
    {"copy", "SWHOOK:: Copied to "},
    {"extract", "SWHOOK:: Extracted "},
    {"hash", "Calculated Hash value is"},
    {"install", "Command(/sbin/update_part"},
    {"install", "Update_boot was executed"},
    {"install", "Command(mv "},
    {"cleanup", "Command(rm "},
};
// Threads that poll all the time, whatever the road does.
const std::vector<std::string> kBackgroundThreads = {"USBInsertThread", "USBRemoveThread",
                                                     "OVRAWritePatrol"};

// Outcome of the one-time preparation. When ok is false, error says why, and both benchmarks skip
// themselves with that text.
struct Shared {
    bool ok = false;
    std::string error;
    bench::Stick stick;
    bench::UnitState state;
};

// The static local runs the lambda on the first call only, whichever benchmark makes it. Both
// therefore work on the same archives, which is what makes their times comparable. A failure is
// kept too and is not tried again.
Shared& Setup() {
    static Shared shared = [] {
        Shared s;
        std::error_code ec;
        fs::create_directories(kWorkDir, ec);
        const auto start = Clock::now();
        std::printf("Laying out a stick of about %llu MiB on %s ...\n",
                    static_cast<unsigned long long>(g_settings.stickMiB),
                    quarv_sim::kStickMountPoint);
        std::fflush(stdout);
        // The shift turns MiB into bytes: 512 becomes 536870912. The state is saved only after the
        // stick is made, because making it also puts CA bundles on the unit's paths and every
        // restore has to bring those back.
        s.ok = bench::MakeStick(g_settings.stickMiB << 20, quarv_sim::kStickMountPoint, kWorkDir,
                                &s.stick, &s.error) &&
               s.state.Save(std::string(kWorkDir) + "/state", &s.error);
        if (s.ok) {
            std::printf("Stick ready in %.1f s:",
                        std::chrono::duration<double>(Clock::now() - start).count());
            for (const auto& p : s.stick.packages) {
                std::printf(" %s %.1f MiB;", p.name.c_str(), p.archiveBytes / 1048576.0);
            }
            std::printf("\n");
        } else {
            std::fprintf(stderr, "no stick: %s\n", s.error.c_str());
        }
        std::fflush(stdout);
        return s;
    }();
    return shared;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Figures of every repetition, for the summary after the run.
std::map<std::string, std::vector<double>> g_figures;
constexpr const char* kFloor = "BM_HostToolsFloor";
constexpr const char* kUpdate = "BM_UsbUpdate";
int g_updates = 0;  // runs so far; each one's unit log is kept in the work folder

// The counter shows this run's value in the library's report, while g_figures gathers the values
// of all repetitions under keys such as "BM_UsbUpdate.seconds". PrintSummary looks them up by the
// same spelling, so a renamed figure must be changed there as well.
void Record(benchmark::State& state, const char* benchmark, const std::string& name, double value) {
    state.counters[name] = value;
    g_figures[std::string(benchmark) + "." + name].push_back(value);
}

void BM_HostToolsFloor(benchmark::State& state) {
    const Shared& s = Setup();
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::error_code ec;
        // Leftovers of an interrupted run go before the clock starts, so neither the removal nor
        // the new folder counts as work of the floor.
        fs::remove_all(kFloorCache, ec);
        fs::create_directories(kFloorCache, ec);
        const auto t0 = Clock::now();
        // One cp process takes all the archives, with the target folder as its last argument.
        std::vector<std::string> cp = {"cp"};
        for (const auto& p : s.stick.packages) {
            cp.push_back(p.archive);
        }
        cp.push_back(kFloorCache);
        bool ok = bench::RunTool(cp);
        const auto t1 = Clock::now();
        std::vector<std::string> archives;
        std::vector<std::string> names;
        // cp keeps the file names, so each archive is now found in the cache folder as its package
        // name plus .tar.gz.
        for (const auto& p : s.stick.packages) {
            archives.push_back(std::string(kFloorCache) + "/" + p.name + ".tar.gz");
            names.push_back(p.name);
        }
        // After a failed step the later ones are skipped. The clock readings are still taken, but
        // the check of ok below leaves before any of them is recorded.
        ok = ok && bench::HostExtract(archives, kFloorCache, names);
        const auto t2 = Clock::now();
        ok = ok && bench::HostHash(kFloorCache, names);
        const auto t3 = Clock::now();
        fs::remove_all(kFloorCache, ec);
        if (!ok) {
            state.SkipWithError("a host tool failed");
            break;
        }
        // Covers copy, extraction and hashing; the clean-up above comes after t3 and stays out of
        // the figure.
        state.SetIterationTime(Seconds(t3 - t0));
        Record(state, kFloor, "seconds", Seconds(t3 - t0));
        Record(state, kFloor, "copy_s", Seconds(t1 - t0));
        Record(state, kFloor, "extract_s", Seconds(t2 - t1));
        Record(state, kFloor, "hash_s", Seconds(t3 - t2));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.stick.ArchiveBytes()));
}

void BM_UsbUpdate(benchmark::State& state) {
    using quarv_sim::PowerManagerPeer;
    using quarv_sim::Received;
    const Shared& s = Setup();
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::string error;
        // An update changes the unit, so each run starts again from the state saved in Setup. This
        // happens before the clock starts.
        if (!s.state.Restore(kWorkDir, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        quarv_sim::ScenarioOptions o;
        o.unitCommand = g_settings.unitPrefix;
        // The binary follows the prefix words, so a prefix of "strace -f" gives the command
        // strace, -f, then the path of quarv.
        o.unitCommand.push_back(std::string(QUARV_BINARY_DIR) + "/quarv");
        char zones[32];
        std::snprintf(zones, sizeof(zones), "0x%x", kLogZones);
        o.unitEnvironment = {"QEL_TIME_SCALE=" + std::to_string(g_settings.timeScale),
                             std::string("QEL_LOG_ZONES=") + zones};
        o.unitOutput = std::string(kWorkDir) + "/unit.out";
        quarv_sim::Scenario sim(o);
        if (!sim.Start() ||
            !sim.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete),
                         std::chrono::seconds(60))) {
            state.SkipWithError(("the unit did not wake up: " + sim.Error()).c_str());
            break;
        }
        // Set before the stick goes in, so that it holds by the time the request arrives. The
        // request itself ends the measurement.
        sim.Peer<PowerManagerPeer>()->SetRebootOnRequest(false);
        bench::ResidentPeak peak(sim);
        // Taken before the insertion, so the wait below looks at what follows this point and can't
        // miss an early request.
        const uint64_t mark = sim.Mark();
        // The start is noted on two clocks: the log's clock selects the lines of this update, and
        // the steady clock measures its length.
        const double logFrom = bench::LogClockNow();
        const auto t0 = Clock::now();
        if (!sim.InsertStick(s.stick.folder)) {
            state.SkipWithError(sim.Error().c_str());
            break;
        }
        std::string failure;
        const auto reboot =
            bench::WaitForRebootRequest(&sim, mark, g_settings.timeoutSeconds, &failure);
        const auto seen = Clock::now();
        // Read while the unit still runs, since a process's memory figures are gone once it has
        // ended.
        const long hwm = peak.Kb();
        if (!reboot) {
            std::fprintf(stderr, "%s\n", bench::LogTail(sim.UnitLog(), 40).c_str());
            state.SkipWithError(("the update did not complete: " + failure).c_str());
            break;
        }
        const auto t1 = reboot->time;
        // The wait returns somewhat after the request was made, so that delay is taken off the
        // log's clock. If the request was seen 0.2 s late, the window ends 0.2 s before now, and
        // lines logged after it stay out of the breakdown.
        const double logTo = bench::LogClockNow() - Seconds(seen - t1);
        sim.StopUnit();
        const std::string log = sim.UnitLog();
        const bench::Breakdown b =
            bench::BreakDown(bench::ParseUnitLog(log), logFrom, logTo, kSteps, kBackgroundThreads);
        // The number is raised before use, so the first log is update-1.log and repetitions don't
        // overwrite each other's.
        std::ofstream(std::string(kWorkDir) + "/update-" + std::to_string(++g_updates) + ".log")
            << log;

        state.SetIterationTime(Seconds(t1 - t0));
        Record(state, kUpdate, "seconds", Seconds(t1 - t0));
        Record(state, kUpdate, "peak_rss_MiB", hwm / 1024.0);
        // The step names come from the breakdown, so "copy" is recorded as "copy_s". The summary
        // asks for these names, and for "pauses_s" and "other_s" besides the steps of kSteps.
        for (const auto& [step, seconds] : b.seconds) {
            Record(state, kUpdate, step + "_s", seconds);
        }
        Record(state, kUpdate, "copy_logged_s", b.copyLogged);
        Record(state, kUpdate, "pause_count", b.pauses);
        Record(state, kUpdate, "pauses_scaled_s", b.pausesScaled);
        Record(state, kUpdate, "pauses_unscaled_s", b.pausesUnscaled);
        Record(state, kUpdate, "watcher_polls", b.backgroundPauses);
    }
    // The rate counts compressed archive bytes, as the floor does, so the two throughputs can be
    // compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.stick.ArchiveBytes()));
}

// Needs a positive median from both benchmarks, as the ratio divides by the floor; otherwise
// nothing is printed.
void PrintSummary() {
    const auto median = [](const std::string& name) { return bench::Median(g_figures[name]); };
    const double floor = median("BM_HostToolsFloor.seconds");
    const double update = median("BM_UsbUpdate.seconds");
    if (floor <= 0 || update <= 0) {
        return;
    }
    std::vector<double> peaks = g_figures["BM_UsbUpdate.peak_rss_MiB"];
    std::printf("\nSummary (medians of %zu floor and %zu update runs)\n",
                g_figures["BM_HostToolsFloor.seconds"].size(),
                g_figures["BM_UsbUpdate.seconds"].size());
    std::printf("  floor   %8.2f s  (copy %.2f, extract %.2f, hash %.2f)\n", floor,
                median("BM_HostToolsFloor.copy_s"), median("BM_HostToolsFloor.extract_s"),
                median("BM_HostToolsFloor.hash_s"));
    std::printf("  update  %8.2f s  (", update);
    for (const char* step : {"copy", "extract", "hash", "install", "cleanup", "pauses", "other"}) {
        std::printf("%s%s %.2f", std::strcmp(step, "copy") == 0 ? "" : ", ", step,
                    median(std::string("BM_UsbUpdate.") + step + "_s"));
    }
    std::printf(")\n");
    std::printf("  pauses  %.0f of them, %.2f s at time scale %g (%.1f s on a unit)\n",
                median("BM_UsbUpdate.pause_count"), median("BM_UsbUpdate.pauses_scaled_s"),
                g_settings.timeScale, median("BM_UsbUpdate.pauses_unscaled_s"));
    // With an update of 30 s, a floor of 50 s and 5 s of pauses, this prints 0.60 and then 0.50.
    std::printf("  ratio   %8.2f  (update / floor; target at most 0.5), %.2f without the pauses\n",
                update / floor, (update - median("BM_UsbUpdate.pauses_s")) / floor);
    std::printf(
        "  peak resident memory of quarv: %.1f MiB at most, %.1f MiB median (target at "
        "most 16)\n",
        peaks.empty() ? 0.0 : *std::max_element(peaks.begin(), peaks.end()), bench::Median(peaks));
}

// Our own flags, taken out before the benchmark library reads the rest.
void TakeOwnFlags(int* argc, char** argv) {
    // Starts at 1 to keep the program's name. Kept arguments move down in place, which works
    // because out never gets ahead of i.
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* a = argv[i];
        // The length given to strncmp is that of the flag with its equals sign, and the same
        // number skips to the value. Both must change if a flag is renamed.
        if (std::strncmp(a, "--stick_mib=", 12) == 0) {
            g_settings.stickMiB = std::strtoull(a + 12, nullptr, 10);
        } else if (std::strncmp(a, "--time_scale=", 13) == 0) {
            g_settings.timeScale = std::strtod(a + 13, nullptr);
        } else if (std::strncmp(a, "--unit_prefix=", 14) == 0) {
            // Splits at white space only, so quotes don't hold words together. Giving the flag
            // again appends more words.
            std::istringstream words(a + 14);
            for (std::string w; words >> w;) {
                g_settings.unitPrefix.push_back(w);
            }
        } else if (std::strncmp(a, "--update_timeout=", 17) == 0) {
            g_settings.timeoutSeconds = std::atoi(a + 17);
        } else {
            argv[out++] = argv[i];
        }
    }
    *argc = out;
    // Keeps the rule that argv ends with a null pointer: with three arguments of which one is
    // ours, out is 2 and argv[2] becomes null.
    argv[out] = nullptr;
}

}  // namespace

// Manual time makes the library use the value from SetIterationTime, which leaves preparation out.
// One iteration is one full pass; more samples for the medians come from the library's repetitions
// flag.
BENCHMARK(BM_HostToolsFloor)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_UsbUpdate)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

int main(int argc, char** argv) {
    // Has to come first: the library would report our flags as unrecognized, and the program would
    // end with 2.
    TakeOwnFlags(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    // The logs stay (in the root's /tmp: see quarv-unitroot --scratch), the bulk goes.
    std::error_code ec;
    fs::remove_all(std::string(kWorkDir) + "/state", ec);
    return 0;
}
