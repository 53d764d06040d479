// An end-to-end cloud update over Wi-Fi of generated packages (about 512 MiB:
// one application and two images of incompressible contents) served by the
// fake cloud on the root's loopback, timed from the consumer-update thread's
// 1812 (the manifest is in the cache) to the unit's reboot request, side by
// side in the same run with the floor of the same work done by the host's
// tools: curl -s -o of each package into a cache folder, tar -xzf of each,
// openssl dgst -sha256 of every extracted file. Also the peak resident memory
// of the unit's process. Runs inside a unit root only:
//
//   cmake --build build/rel --target run_wifi_update_bench
//   build/rel/unitroot/quarv-unitroot build/rel/bench/wifi_update_bench [--packages_mib=N]
//       [--time_scale=F] [--update_timeout=S] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/median_support.h"
#include "bench/resident_peak_support.h"
#include "bench/tool_run_support.h"
#include "bench/unit_log_support.h"
#include "bench/unit_state_support.h"
#include "bench/update_run_support.h"
#include "bench/usb_stick_support.h"
#include "tests/e2e/wifi_update_support.h"
#include "tools/cloud/cloud_reply.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/scenario.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Kept when the unit's state is put back: the packages and the cloud's state.
constexpr const char* kWorkDir = "/tmp/wifi_bench";
// On the image store's file system, where the unit keeps its download cache.
constexpr const char* kFloorCache = "/fs/images/wifi_bench_floor";
constexpr const char* kManifestSent =
    "Sending msg (1812) from OvraWifiConsUpdatThread to queue OvraMgrThread";

struct Settings {
    uint64_t packagesMiB = 512;
    double timeScale = 0.01;
    int timeoutSeconds = 1200;
} g_settings;

struct Shared {
    bool ok = false;
    std::string error;
    bench::Stick packages;
    std::unique_ptr<wifi_e2e::CloudUnit> unit;
    bench::UnitState state;
    std::vector<std::string> urls;
    std::string manifest;
    quarv_cloud::HeaderList files;

    std::string reply;  // the cloud's reply holding the manifest, built once

    // The log's post is answered with the manifest once, every later post
    // (the status messages) with "{}".
    void Offer() {
        unit->Cloud().Script({quarv_cloud::BodyRule(reply, 1), quarv_cloud::BodyRule("{}")}, files);
    }
};

std::string ServedPath(const bench::StickPackage& p) {
    return "/pkg/bench/" + p.name + ".tar.gz";
}

Shared& Setup() {
    static Shared shared = [] {
        Shared s;
        std::error_code ec;
        fs::create_directories(kWorkDir, ec);
        const auto start = Clock::now();
        std::printf("Making about %llu MiB of packages for the cloud ...\n",
                    static_cast<unsigned long long>(g_settings.packagesMiB));
        std::fflush(stdout);
        s.unit = std::make_unique<wifi_e2e::CloudUnit>(std::string(kWorkDir) + "/cloud");
        if (!s.unit->Ok(&s.error) ||
            !bench::MakeStick(g_settings.packagesMiB << 20, std::string(kWorkDir) + "/packages",
                              kWorkDir, &s.packages, &s.error, false)) {
            std::fprintf(stderr, "no packages: %s\n", s.error.c_str());
            return s;
        }
        quarv_cloud::HeaderList files;
        s.manifest = "[LUMOGen3.0_ALL]\n";
        for (size_t i = 0; i < s.packages.packages.size(); ++i) {
            const bench::StickPackage& p = s.packages.packages[i];
            files.emplace_back(ServedPath(p), p.archive);
            s.urls.push_back(s.unit->Cloud().Url(ServedPath(p)));
            s.manifest += "Open" + std::to_string(i + 1) + " = " + s.urls.back() + "\n";
        }
        s.files = files;
        // Built under the unit's keys as the saved state holds them for every run.
        s.reply = quarv_cloud::BuildReply({quarv_cloud::Manifest(s.manifest)});
        fs::remove_all(std::string(kWorkDir) + "/packages/install.lst", ec);
        s.ok = s.state.Save(std::string(kWorkDir) + "/state", &s.error);
        std::printf("Packages ready in %.1f s:",
                    std::chrono::duration<double>(Clock::now() - start).count());
        for (const auto& p : s.packages.packages) {
            std::printf(" %s %.1f MiB;", p.name.c_str(), p.archiveBytes / 1048576.0);
        }
        std::printf("\n");
        std::fflush(stdout);
        return s;
    }();
    return shared;
}

// Puts the unit's saved state back. The cloud driver writes its reply bodies
// into a folder of /tmp made once; the restore empties /tmp, so it comes back.
bool RestoreUnit(const Shared& s, std::string* error) {
    std::vector<fs::path> driverFolders;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator("/tmp", ec)) {
        if (e.path().filename().string().rfind("cloud-replies.", 0) == 0) {
            driverFolders.push_back(e.path());
        }
    }
    if (!s.state.Restore(kWorkDir, error)) {
        return false;
    }
    for (const fs::path& f : driverFolders) {
        fs::create_directories(f, ec);
    }
    return true;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Figures of every repetition, for the summary after the run.
std::map<std::string, std::vector<double>> g_figures;
int g_updates = 0;  // runs so far; each one's unit log is kept in the work folder

void Record(benchmark::State& state, const char* benchmark, const std::string& name, double value) {
    state.counters[name] = value;
    g_figures[std::string(benchmark) + "." + name].push_back(value);
}

void BM_HostToolsFloor(benchmark::State& state) {
    Shared& s = Setup();
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    s.Offer();
    for (auto _ : state) {
        std::error_code ec;
        fs::remove_all(kFloorCache, ec);
        fs::create_directories(kFloorCache, ec);
        std::vector<std::string> archives;
        std::vector<std::string> names;
        const auto t0 = Clock::now();
        bool ok = true;
        for (size_t i = 0; i < s.packages.packages.size(); ++i) {
            const bench::StickPackage& p = s.packages.packages[i];
            archives.push_back(std::string(kFloorCache) + "/" + p.name + ".tar.gz");
            names.push_back(p.name);
            ok = ok && bench::RunTool({"curl", "-s", "-f", "-o", archives.back(), s.urls[i]});
        }
        const auto t1 = Clock::now();
        ok = ok && bench::HostExtract(archives, kFloorCache, names);
        const auto t2 = Clock::now();
        ok = ok && bench::HostHash(kFloorCache, names);
        const auto t3 = Clock::now();
        fs::remove_all(kFloorCache, ec);
        if (!ok) {
            state.SkipWithError("a host tool failed");
            break;
        }
        state.SetIterationTime(Seconds(t3 - t0));
        Record(state, "floor", "seconds", Seconds(t3 - t0));
        Record(state, "floor", "download_s", Seconds(t1 - t0));
        Record(state, "floor", "extract_s", Seconds(t2 - t1));
        Record(state, "floor", "hash_s", Seconds(t3 - t2));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.packages.ArchiveBytes()));
}

// Seconds of the day of the first line after `from` that holds `text`; < 0 when none.
double LineTime(const std::vector<bench::LogLine>& lines, double from, const char* text) {
    for (const bench::LogLine& l : lines) {
        if (l.seconds >= from && l.body.find(text) != std::string::npos) {
            return l.seconds;
        }
    }
    return -1;
}

void BM_WifiUpdate(benchmark::State& state) {
    Shared& s = Setup();
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::string error;
        if (!RestoreUnit(s, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        quarv_sim::ScenarioOptions o = wifi_e2e::WifiUpdateOptions();
        o.unitEnvironment = {"QEL_LOG_ZONES=0xE0900020",
                             "QEL_TIME_SCALE=" + std::to_string(g_settings.timeScale)};
        o.unitOutput = std::string(kWorkDir) + "/unit.out";
        quarv_sim::Scenario sim(o);
        if (!wifi_e2e::StartCloudUnit(sim, &error) || !wifi_e2e::ConnectWifi(sim)) {
            state.SkipWithError(("the unit did not start: " + error + sim.Error()).c_str());
            break;
        }
        sim.Peer<quarv_sim::PowerManagerPeer>()->SetRebootOnRequest(false);
        s.Offer();
        bench::ResidentPeak peak(sim);
        const uint64_t mark = sim.Mark();
        const double logFrom = bench::LogClockNow();
        if (!wifi_e2e::AskForUpdate(sim)) {
            state.SkipWithError("the HMI's request was not sent");
            break;
        }
        std::string failure;
        const auto reboot =
            bench::WaitForRebootRequest(&sim, mark, g_settings.timeoutSeconds, &failure);
        const auto seen = Clock::now();
        const long hwm = peak.Kb();
        if (!reboot) {
            std::fprintf(stderr, "%s\n", bench::LogTail(sim.UnitLog(), 60).c_str());
            state.SkipWithError(("the update did not complete: " + failure).c_str());
            break;
        }
        const double logTo = bench::LogClockNow() - Seconds(seen - reboot->time);
        sim.StopUnit();
        const std::string log = sim.UnitLog();
        std::ofstream(std::string(kWorkDir) + "/update-" + std::to_string(++g_updates) + ".log")
            << log;
        const std::vector<bench::LogLine> lines = bench::ParseUnitLog(log);
        const double manifest = LineTime(lines, logFrom, kManifestSent);
        if (manifest < 0) {
            state.SkipWithError("no 1812 in the unit's log");
            break;
        }
        const double downloaded =
            LineTime(lines, manifest, "Copied packages successfully to cache");
        state.SetIterationTime(logTo - manifest);
        Record(state, "update", "seconds", logTo - manifest);
        Record(state, "update", "check_s", manifest - logFrom);
        Record(state, "update", "download_s", downloaded < 0 ? 0 : downloaded - manifest);
        Record(state, "update", "install_s", downloaded < 0 ? 0 : logTo - downloaded);
        Record(state, "update", "peak_rss_MiB", hwm / 1024.0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.packages.ArchiveBytes()));
}

void PrintSummary() {
    const auto median = [](const std::string& name) { return bench::Median(g_figures[name]); };
    const double floor = median("floor.seconds");
    const double update = median("update.seconds");
    if (floor <= 0 || update <= 0) {
        return;
    }
    const std::vector<double>& peaks = g_figures["update.peak_rss_MiB"];
    std::printf("\nSummary (medians of %zu floor and %zu update runs, %.0f MiB of packages)\n",
                g_figures["floor.seconds"].size(), g_figures["update.seconds"].size(),
                Setup().packages.ArchiveBytes() / 1048576.0);
    std::printf("  floor   %8.2f s  (curl -o %.2f, tar -xzf %.2f, openssl dgst %.2f)\n", floor,
                median("floor.download_s"), median("floor.extract_s"), median("floor.hash_s"));
    std::printf(
        "  update  %8.2f s  from 1812 to the reboot request (download %.2f, the rest %.2f;"
        " the cloud check before it %.2f)\n",
        update, median("update.download_s"), median("update.install_s"), median("update.check_s"));
    std::printf("  ratio   %8.2f  (update / floor; target at most 1.3)\n", update / floor);
    std::printf(
        "  peak resident memory of quarv: %.1f MiB at most, %.1f MiB median (target at most "
        "32)\n",
        peaks.empty() ? 0.0 : *std::max_element(peaks.begin(), peaks.end()), bench::Median(peaks));
}

// Our own flags, taken out before the benchmark library reads the rest.
void TakeOwnFlags(int* argc, char** argv) {
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--packages_mib=", 15) == 0) {
            g_settings.packagesMiB = std::strtoull(a + 15, nullptr, 10);
        } else if (std::strncmp(a, "--time_scale=", 13) == 0) {
            g_settings.timeScale = std::strtod(a + 13, nullptr);
        } else if (std::strncmp(a, "--update_timeout=", 17) == 0) {
            g_settings.timeoutSeconds = std::atoi(a + 17);
        } else {
            argv[out++] = argv[i];
        }
    }
    *argc = out;
    argv[out] = nullptr;
}

}  // namespace

BENCHMARK(BM_HostToolsFloor)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_WifiUpdate)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

int main(int argc, char** argv) {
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
    fs::remove_all(std::string(kWorkDir) + "/packages", ec);
    return 0;
}
