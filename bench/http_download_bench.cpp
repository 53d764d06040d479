// The unit's resumable package download (quarv-download, the transfer manager
// as the Wi-Fi installer calls it) from the fake cloud on the root's loopback,
// beside `curl -s -o` of the same URL in the same run: wall-clock throughput
// and the peak resident memory of each process, for several package sizes.
// Runs inside a unit root only:
//
//   cmake --build build/rel --target run_http_download_bench
//   build/rel/unitroot/quarv-unitroot build/rel/bench/http_download_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/tool_run_support.h"
#include "tools/cloud/fake_cloud.h"

namespace {

constexpr const char* kTool = QUARV_BINARY_DIR "/tools/cloud/quarv-download";
constexpr const char* kCurl = "/usr/bin/curl";
// The image store's file system, where the unit keeps its download cache.
constexpr const char* kTarget = "/fs/images/http_bench.bin";
constexpr const char* kSourceDir = "/tmp/http_bench";

using Run = bench::ToolRun;

struct Shared {
    std::unique_ptr<quarv_cloud::FakeCloud> cloud;
    quarv_cloud::HeaderList files;
};

Shared& Cloud() {
    static Shared shared = [] {
        Shared s;
        s.cloud = std::make_unique<quarv_cloud::FakeCloud>();
        ::mkdir(kSourceDir, 0755);
        for (const int mib : {16, 64, 256}) {
            const std::string path = std::string(kSourceDir) + "/pkg" + std::to_string(mib);
            // Incompressible bytes; nothing on the road compresses, but no shortcut either.
            std::ifstream random("/dev/urandom", std::ios::binary);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            std::vector<char> block(1 << 20);
            for (int i = 0; i < mib; ++i) {
                random.read(block.data(), static_cast<std::streamsize>(block.size()));
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
            s.files.emplace_back("/pkg" + std::to_string(mib), path);
        }
        s.cloud->Script({}, s.files);
        return s;
    }();
    return shared;
}

std::map<std::string, std::vector<Run>> g_runs;

void Download(benchmark::State& state, bool unit) {
    const int mib = static_cast<int>(state.range(0));
    const std::string url = Cloud().cloud->Url("/pkg" + std::to_string(mib));
    const std::vector<std::string> args =
        unit ? std::vector<std::string>{kTool, url, kTarget}
             : std::vector<std::string>{kCurl, "-s", "-o", kTarget, url};
    double peak = 0;
    for (auto _ : state) {
        std::remove(kTarget);
        const Run run = bench::MeasureTool(args);
        if (!run.ok) {
            state.SkipWithError("the download failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMiB);
        g_runs[(unit ? "unit " : "curl ") + std::to_string(mib)].push_back(run);
    }
    std::remove(kTarget);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mib) << 20);
    state.counters["peak_rss_MiB"] = peak;
}

void BM_UnitDownload(benchmark::State& state) {
    Download(state, true);
}
void BM_CurlBaseline(benchmark::State& state) {
    Download(state, false);
}
BENCHMARK(BM_UnitDownload)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlBaseline)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double MedianMiBps(const std::vector<Run>& runs, int mib) {
    std::vector<double> v;
    for (const Run& r : runs) {
        v.push_back(mib / r.seconds);
    }
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Peak(const std::vector<Run>& runs) {
    double p = 0;
    for (const Run& r : runs) {
        p = std::max(p, r.peakMiB);
    }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nSummary (median throughput over the runs, peak resident memory at most):\n");
    for (const int mib : {16, 64, 256}) {
        const auto& unit = g_runs["unit " + std::to_string(mib)];
        const auto& curl = g_runs["curl " + std::to_string(mib)];
        if (unit.empty() || curl.empty()) {
            continue;
        }
        const double u = MedianMiBps(unit, mib);
        const double c = MedianMiBps(curl, mib);
        std::printf(
            "  %3d MiB: unit %7.1f MiB/s, curl -s -o %7.1f MiB/s, ratio %.2f (target >= 0.90); "
            "peak RSS unit %.1f MiB (target <= 32), curl %.1f MiB\n",
            mib, u, c, c > 0 ? u / c : 0, Peak(unit), Peak(curl));
    }
    return 0;
}
