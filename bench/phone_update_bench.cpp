// A phone-link update of about 256 MiB of packages (one application, several
// images, incompressible contents) under the head-unit simulator: the phone
// registers, the user asks for an update, the phone carries the vehicle log to
// the fake cloud and brings its manifest back, then brings every package into
// the cache chunk by chunk (143, then 186 per chunk). Beside it in the same
// run, the Wi-Fi download of the same packages from the same cloud by the
// unit's transfer manager (quarv-download, as the Wi-Fi installer calls it).
// Figures: the download phase of each (the phone's first package request to
// the unit's record that every package is in the cache; the transfer
// manager's runs one package after the other),
// their ratio, the whole update to the reboot request, and the peak resident
// memory of the unit's process. Runs inside a unit root only:
//
//   cmake --build build/rel --target run_phone_update_bench
//   build/rel/unitroot/quarv-unitroot build/rel/bench/phone_update_bench [--total_mib=N]
//       [--chunk_kib=N] [--time_scale=F] [benchmark flags]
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/median_support.h"
#include "bench/resident_peak_support.h"
#include "bench/tool_run_support.h"
#include "bench/unit_log_support.h"
#include "bench/unit_state_support.h"
#include "bench/usb_stick_support.h"
#include "tests/common/odl_samples.h"
#include "tests/vehicle_log/vehicle_log_support.h"
#include "tools/cloud/cloud_reply.h"
#include "tools/cloud/fake_cloud.h"
#include "tools/sim/peers/can_shadow.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/outbound_diag_service.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/peers/tethra_service.h"
#include "tools/sim/scenario.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quarv_sim::Received;

// Holds the release, the saved state, the unit's output and, after a failed update, failed.log.
// Only the first two are removed at the end of main.
constexpr const char* kWorkDir = "/tmp/phone_bench";
// An absolute path of the unit's file system, which is one reason to run inside a unit root: Setup
// writes here and BM_WifiDownload deletes package files here.
constexpr const char* kCache = "/fs/images/ovra_cache/";
constexpr const char* kCloudPath = "/lumo/consumerupdate";
constexpr const char* kTool = QUARV_BINARY_DIR "/tools/cloud/quarv-download";
constexpr const char* kVin = "1HGCM82633A004352";
constexpr uint32_t kUserCheck = 34048;
// Bits 29 and 5, handed to the unit as 0x20000020. The benchmark follows the unit's progress by
// its log lines, so switching a zone off can leave it waiting for text that never comes.
constexpr uint32_t kLogZones = (1u << 29) | (1u << 5);  // information lines, states

// The defaults hold unless TakeOwnFlags replaces them before the first benchmark runs. The timeout
// has no flag; it limits the wait for the reboot request.
struct Settings {
    uint64_t totalMiB = 256;
    uint32_t chunkKiB = 1024;
    double timeScale = 0.01;
    int timeoutSeconds = 1200;
} g_settings;

// What both benchmarks share, built once by Setup. When ok is false, error says why and the
// benchmarks skip themselves with that text.
struct Shared {
    bool ok = false;
    std::string error;
    bench::Stick release;  // the packages, laid out as a stick in the work folder
    std::unique_ptr<vlog_test::ModuleCertificate> cert;
    std::unique_ptr<quarv_cloud::FakeCloud> cloud;
    bench::UnitState state;
};

// The path has to match the one under which Setup hands the archive to the cloud.
std::string Url(const Shared& s, const bench::StickPackage& p) {
    return s.cloud->Url("/pkg/" + p.name + ".tar.gz");
}

// The stick's manifest with each package named by its address at the cloud.
std::string CloudManifest(const Shared& s) {
    std::ifstream in(s.release.folder + "/install.lst");
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        // Only lines that begin with "Open" and have a value are candidates; the rest are copied
        // as they are.
        if (line.rfind("Open", 0) == 0 && eq != std::string::npos) {
            const std::string file = fs::path(line.substr(eq + 1)).filename().string();
            for (const auto& p : s.release.packages) {
                if (file.find(p.name + ".tar.gz") != std::string::npos) {
                    // Keeps the key and the equals sign and replaces the value: a path ending in
                    // app.tar.gz becomes the cloud's address for /pkg/app.tar.gz.
                    line = line.substr(0, eq + 1) + " " + Url(s, p);
                }
            }
        }
        out << line << "\n";
    }
    return out.str();
}

// The static makes the release, the cloud and the saved state once, at the first call, whichever
// benchmark comes first. Both benchmarks call it ahead of their loops, so its time is not
// measured. Each failing step returns early with ok still false.
Shared& Setup() {
    static Shared shared = [] {
        Shared s;
        std::error_code ec;
        fs::create_directories(kWorkDir, ec);
        fs::create_directories(kCache, ec);
        std::printf("Making a release of about %llu MiB ...\n",
                    static_cast<unsigned long long>(g_settings.totalMiB));
        // Making the release can take long, so the message is flushed out before the work starts.
        std::fflush(stdout);
        const std::string folder = std::string(kWorkDir) + "/release";
        // The shift turns MiB into bytes: 256 becomes 268435456.
        if (!bench::MakeStick(g_settings.totalMiB << 20, folder, kWorkDir, &s.release, &s.error)) {
            return s;
        }
        // What the vehicle log needs: the store's keys, the module certificate, the ODL.
        s.cert = std::make_unique<vlog_test::ModuleCertificate>();
        if (!vlog_test::WriteProvisioning() || !s.cert->Ok()) {
            s.error = "no provisioning store or module certificate";
            return s;
        }
        std::ofstream(std::string(kCache) + "Decoded_ODL.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << odl_sample::Document({{"HS-CAN", {{"7D0", 2}}}});
        // The cloud must exist before CloudManifest is called, because the manifest contains
        // addresses that only the cloud can give.
        s.cloud = std::make_unique<quarv_cloud::FakeCloud>(0, kWorkDir);
        quarv_cloud::HeaderList files;
        for (const auto& p : s.release.packages) {
            files.emplace_back("/pkg/" + p.name + ".tar.gz", p.archive);
        }
        // The cloud gets two things: a manifest as its scripted reply, and the archives on disk
        // that it serves under their package paths.
        s.cloud->Script({quarv_cloud::ReplyRule({quarv_cloud::Manifest(CloudManifest(s))})}, files);
        // Comes after the provisioning store, the certificate and the ODL have been written, so
        // the saved state is taken from a fully prepared unit. This is the only place where ok can
        // become true.
        s.ok = s.state.Save(std::string(kWorkDir) + "/state", &s.error);
        for (const auto& p : s.release.packages) {
            std::printf(" %s %.1f MiB;", p.name.c_str(), p.archiveBytes / 1048576.0);
        }
        std::printf("\n");
        std::fflush(stdout);
        return s;
    }();
    return shared;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Each key is the benchmark's name, a dot and the figure's name. PrintSummary repeats these
// strings, so a renamed figure must be changed there as well.
std::map<std::string, std::vector<double>> g_figures;

// Stores the value twice: the counter keeps only the latest one for the library's report, while
// g_figures collects them all for the medians.
void Record(benchmark::State& state, const char* benchmark, const std::string& name, double value) {
    state.counters[name] = value;
    g_figures[std::string(benchmark) + "." + name].push_back(value);
}

// The Wi-Fi installer's download of the same packages: the transfer manager
// fetches each into the cache, one after the other.
void BM_WifiDownload(benchmark::State& state) {
    const Shared& s = Setup();
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        double seconds = 0;
        double peak = 0;
        for (const auto& p : s.release.packages) {
            const std::string target = std::string(kCache) + p.name + ".tar.gz";
            // Removed before the run so that no earlier copy is there when the tool starts, and
            // again after it so that the packages don't pile up in the cache that the phone-link
            // update fills too.
            std::remove(target.c_str());
            const bench::ToolRun run = bench::MeasureTool({kTool, Url(s, p), target});
            std::remove(target.c_str());
            if (!run.ok) {
                state.SkipWithError("a download failed");
                return;
            }
            // Times add up because the packages are fetched one by one, while the peak is the
            // largest of the separate runs. Runs of 3 s and 4 s with peaks of 10 and 12 MiB give 7
            // s and 12 MiB.
            seconds += run.seconds;
            peak = std::max(peak, run.peakMiB);
        }
        // Only the tool's own run times are reported, so deleting files between downloads doesn't
        // count.
        state.SetIterationTime(seconds);
        Record(state, "BM_WifiDownload", "seconds", seconds);
        Record(state, "BM_WifiDownload", "peak_rss_MiB", peak);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.release.ArchiveBytes()));
}

// The time of the journal's first message matching `m`.
std::optional<Clock::time_point> FirstTime(quarv_sim::Scenario& sim,
                                           const quarv_sim::MessageMatch& m) {
    const auto all = sim.GetJournal().Matching(m);
    // No match gives an empty result, which the caller treats as an update that did not complete.
    if (all.empty()) {
        return std::nullopt;
    }
    return all.front().time;
}

// Each iteration starts a fresh simulator and unit, waits until the unit is ready, registers the
// phone, sends the user's request and waits for the reboot request. The figures are then put
// together from the message journal, the unit's log and the memory peak. Any step that fails skips
// the benchmark and leaves the loop.
void BM_PhoneLinkUpdate(benchmark::State& state) {
    using quarv_sim::PowerManagerPeer;
    using quarv_sim::TethraServicePeer;
    const Shared& s = Setup();
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::string error;
        // An update changes the unit's state, so the state saved by Setup is put back before each
        // run; otherwise a second run would start from an updated unit.
        if (!s.state.Restore(kWorkDir, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        quarv_sim::ScenarioOptions o;
        o.unitCommand = {std::string(QUARV_BINARY_DIR) + "/quarv"};
        char zones[32];
        std::snprintf(zones, sizeof(zones), "0x%x", kLogZones);
        // to_string writes six decimals, so 0.01 is passed as 0.010000 and a scale below half a
        // millionth would arrive as zero.
        o.unitEnvironment = {"QEL_TIME_SCALE=" + std::to_string(g_settings.timeScale),
                             std::string("QEL_LOG_ZONES=") + zones};
        o.unitOutput = std::string(kWorkDir) + "/unit.out";
        quarv_sim::Scenario sim(o);
        // Looks for a text in the unit's log every 20 ms. It gives up after 60 seconds, or at once
        // when the unit has stopped running, and it also finds text logged before the call.
        const auto awake = [&](const char* text) {
            const auto end = Clock::now() + std::chrono::seconds(60);
            while (sim.UnitLog().find(text) == std::string::npos) {
                if (Clock::now() > end || !sim.UnitRunning()) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return true;
        };
        // The wake-up message alone doesn't show that the unit's threads are ready, so three log
        // lines are awaited as well. The texts must match the unit's log exactly, or this fails
        // after a minute.
        if (!sim.Start() ||
            !sim.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete),
                         std::chrono::seconds(60)) ||
            !awake("Starting OvraAppConsUpdatThread") || !awake("OVRA_RunDilThread") ||
            !awake("qelOnEntry of sIdle +")) {
            state.SkipWithError(("the unit did not come up: " + sim.Error()).c_str());
            break;
        }
        // The reboot request is the end of the measurement, so the simulated power manager is told
        // not to carry it out.
        sim.Peer<PowerManagerPeer>()->SetRebootOnRequest(false);
        auto* can = sim.Peer<quarv_sim::CanShadowPeer>();
        // The VIN must be set before it is sent to the unit on the next lines.
        can->SetVin(kVin);
        quarv_sim::PeerContext canCtx = sim.Context(quarv_sim::CanShadowPeer::kQueue);
        can->SendVin(canCtx);
        sim.Peer<quarv_sim::OutboundDiagPeer>()->SetEcu(quarv_sim::OutboundDiagPeer::kUnitAddress,
                                                        quarv_sim::OutboundDiagPeer::UnitItself());
        auto* phone = sim.Peer<TethraServicePeer>();
        TethraServicePeer::Settings ps;
        ps.cloudUrl = s.cloud->Url(kCloudPath);
        // KiB to bytes: the default 1024 gives chunks of 1048576 bytes. The settings are in place
        // before the phone registers below.
        ps.chunkBytes = g_settings.chunkKiB * 1024;
        phone->Configure(ps);
        quarv_sim::PeerContext phoneCtx = sim.Context(TethraServicePeer::kQueue);
        // Set up before the update begins and read before the unit is stopped, so it covers the
        // whole update while the process still exists.
        bench::ResidentPeak peak(sim);
        // Taken ahead of the request, so the wait for the reboot request starts from here.
        const uint64_t mark = sim.Mark();
        // Two clocks are read back to back: the one the unit's log uses and the steady clock of
        // the journal. The pair lets a journal time be turned into a log time further down, so
        // nothing slow should come between them.
        const double logAtT0 = bench::LogClockNow();
        const auto t0 = Clock::now();
        quarv_sim::PeerContext hmi = sim.Context(quarv_sim::HmiPeer::kQueue);
        // The order counts: the unit must have logged the phone's connection before the user's
        // request is sent.
        if (!phone->Register(phoneCtx) || !awake("Medium Connected is 3:") ||
            !sim.Peer<quarv_sim::HmiPeer>()->Request(hmi, kUserCheck)) {
            state.SkipWithError("the phone did not register");
            break;
        }
        const auto reboot =
            sim.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                        std::chrono::seconds(g_settings.timeoutSeconds), mark);
        // Read right after the wait and before StopUnit.
        const long hwm = peak.Kb();
        const auto first =
            FirstTime(sim, Received(TethraServicePeer::kQueue, TethraServicePeer::kDownloadReq));
        // The end: the unit has every package (its log's clock, from the start's reading).
        double copied = -1;
        // The loop doesn't stop at a hit, so the last matching line counts. The start value -1
        // means that no such line was found.
        for (const bench::LogLine& line : bench::ParseUnitLog(sim.UnitLog())) {
            if (line.body.find("SWHOOK::All Packages are copied") != std::string::npos) {
                copied = line.seconds;
            }
        }
        if (!reboot || !first || copied < 0) {
            // Keeps the unit's log for a look afterwards; main does not delete this file.
            std::ofstream(std::string(kWorkDir) + "/failed.log") << sim.UnitLog();
            state.SkipWithError("the update did not complete (log in failed.log)");
            break;
        }
        sim.StopUnit();
        // The first request is moved onto the log's clock. If the log clock read 100.0 at t0, the
        // request came 2.5 s later and the packages were complete at 130.0, the download took
        // 130.0 - 102.5 = 27.5 s.
        const double download = copied - (logAtT0 + Seconds(*first - t0));
        state.SetIterationTime(download);
        Record(state, "BM_PhoneLinkUpdate", "seconds", download);
        // Counted from t0, so unlike the download figure it includes the registration and the
        // exchange with the cloud before the first package.
        Record(state, "BM_PhoneLinkUpdate", "update_s", Seconds(reboot->time - t0));
        Record(state, "BM_PhoneLinkUpdate", "chunks", static_cast<double>(phone->Chunks().size()));
        Record(state, "BM_PhoneLinkUpdate", "peak_rss_MiB", hwm / 1024.0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.release.ArchiveBytes()));
}

void PrintSummary() {
    const auto median = [](const std::string& name) { return bench::Median(g_figures[name]); };
    const double wifi = median("BM_WifiDownload.seconds");
    const double phone = median("BM_PhoneLinkUpdate.seconds");
    // Median gives 0 for a benchmark that was filtered out or failed. Without both times there is
    // no ratio, so nothing is printed.
    if (wifi <= 0 || phone <= 0) {
        return;
    }
    const std::vector<double>& peaks = g_figures["BM_PhoneLinkUpdate.peak_rss_MiB"];
    std::printf("\nSummary (medians of %zu Wi-Fi and %zu phone-link runs, %.0f chunks of %u KiB)\n",
                g_figures["BM_WifiDownload.seconds"].size(),
                g_figures["BM_PhoneLinkUpdate.seconds"].size(), median("BM_PhoneLinkUpdate.chunks"),
                g_settings.chunkKiB);
    std::printf("  Wi-Fi download      %8.2f s (transfer manager peak %.1f MiB)\n", wifi,
                median("BM_WifiDownload.peak_rss_MiB"));
    std::printf("  phone-link download %8.2f s, whole update to the reboot request %.2f s\n", phone,
                median("BM_PhoneLinkUpdate.update_s"));
    // 10 s over Wi-Fi and 12 s over the phone give 1.20; smaller is better for the phone.
    std::printf("  ratio               %8.2f (phone / Wi-Fi; target at most 1.3)\n", phone / wifi);
    std::printf(
        "  peak resident memory of quarv: %.1f MiB at most, %.1f MiB median (target at most "
        "32)\n",
        peaks.empty() ? 0.0 : *std::max_element(peaks.begin(), peaks.end()), bench::Median(peaks));
}

// Our own flags, taken out before the benchmark library reads the rest.
void TakeOwnFlags(int* argc, char** argv) {
    // The next free place in argv, which is compacted as it is read. It starts at 1 to keep the
    // program's name: with --total_mib=64 and one benchmark flag, the benchmark flag moves to
    // place 1 and argc becomes 2.
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* a = argv[i];
        // The number is the length of the flag with its equals sign and is also where the value
        // starts, so both uses must change with the name.
        if (std::strncmp(a, "--total_mib=", 12) == 0) {
            g_settings.totalMiB = std::strtoull(a + 12, nullptr, 10);
        } else if (std::strncmp(a, "--chunk_kib=", 12) == 0) {
            g_settings.chunkKiB = static_cast<uint32_t>(std::strtoul(a + 12, nullptr, 10));
        } else if (std::strncmp(a, "--time_scale=", 13) == 0) {
            g_settings.timeScale = std::strtod(a + 13, nullptr);
        } else {
            argv[out++] = argv[i];
        }
    }
    *argc = out;
    // Restores the null pointer that ends argv. The index is at most the old argc, so the place
    // exists.
    argv[out] = nullptr;
}

}  // namespace

// One iteration is a complete download, so more samples for the medians come from the library's
// repetitions flag.
BENCHMARK(BM_WifiDownload)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PhoneLinkUpdate)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

int main(int argc, char** argv) {
    // Must come first, because ReportUnrecognizedArguments would reject these flags and end the
    // program with 2.
    TakeOwnFlags(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    std::error_code ec;
    // The release takes about as much disk space as the packages, so it goes together with the
    // saved state. Errors land in ec and don't change the result.
    fs::remove_all(std::string(kWorkDir) + "/state", ec);
    fs::remove_all(std::string(kWorkDir) + "/release", ec);
    return 0;
}
