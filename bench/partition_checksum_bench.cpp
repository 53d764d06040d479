// The partition checksum over a 256 MiB partition file, side by side with
// Python's zlib.crc32 over the same file in the same run, and the memory the
// checksum takes for a file of 16 and of 256 MiB (it must not grow with the
// file). Both read a file the page cache holds; Python's time is taken inside
// the interpreter, without its start-up.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/median_support.h"
#include "bench/tool_run_support.h"
#include "vehicle_data/checksum/partition_crc.h"

namespace {

constexpr size_t kMiB = 1u << 20;

// Reads through one reused 1 MiB buffer and passes memoryview slices, so no data is copied on the
// Python side. It prints the seconds first and the checksum second, the order in which
// BM_PythonZlibCrc32 reads them.
const char* const kPythonCrc =
    "import sys, time, zlib\n"
    "buf = bytearray(1 << 20)\n"
    "view = memoryview(buf)\n"
    "start = time.perf_counter()\n"
    "crc = 0\n"
    "with open(sys.argv[1], 'rb', buffering=0) as f:\n"
    "    while True:\n"
    "        n = f.readinto(buf)\n"
    "        if not n:\n"
    "            break\n"
    "        crc = zlib.crc32(view[:n], crc)\n"
    "print(time.perf_counter() - start, crc)\n";

// Uses TMPDIR unless it is unset or empty. The process id in the name keeps runs at the same time
// apart.
std::string TempPath(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    return std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quarv_" + name + "_" +
           std::to_string(::getpid());
}

// A partition file of `mib` MiB, made once per run and removed at its end.
const std::string& PartitionFile(size_t mib) {
    // Keyed by size in MiB. Map nodes don't move, so the references handed out stay valid when
    // another size is added.
    static std::map<size_t, std::string> files;
    auto it = files.find(mib);
    if (it != files.end()) {
        return it->second;
    }
    const std::string path = TempPath("partition_" + std::to_string(mib));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> chunk(kMiB);
    // Start value of a xorshift generator, which must not be zero: from zero each step would yield
    // zero again. The fixed value makes the contents the same in every run.
    uint32_t x = 0x9E3779B9u;
    for (char& c : chunk) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    for (size_t done = 0; fd >= 0 && done < mib; ++done) {
        // Flips the low bit of byte 0 before the first write, of byte 1 before the second, and so
        // on. The flips add up, so each written MiB differs from the one before.
        chunk[done % kMiB] ^= 1;  // no two MiB alike
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
            break;
        }
    }
    ::close(fd);
    // The static runs the lambda once, however many files are made. It comes after the map, so the
    // exit handler runs before the map is destroyed and can still read the paths.
    static const bool cleanup = [] {
        std::atexit([] {
            for (const auto& f : files) {
                ::unlink(f.second.c_str());
            }
        });
        return true;
    }();
    (void)cleanup;
    return files.emplace(mib, path).first->second;
}

// "VmRSS"/"VmHWM" of this process in KiB.
long StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // The field is passed with its colon. For a line "VmRSS:", a tab and "1234 kB", the number
        // is parsed from behind the tab and strtol stops at the unit, giving 1234.
        if (line.compare(0, std::strlen(field), field) == 0) {
            return std::strtol(line.c_str() + std::strlen(field) + 1, nullptr, 10);
        }
    }
    // Returned when the field or the whole status file can't be read.
    return -1;
}

// Starts a new peak of the resident memory; false where the kernel can't.
bool ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    // The flush pushes the write to the kernel now, so a refusal shows in the stream state before
    // it is returned.
    return static_cast<bool>(out.flush());
}

// Keys are "unit/" or "python/" and the size in MiB. PrintSummary looks up "unit/256" and
// "python/256", so the names must stay in step.
std::map<std::string, std::vector<double>> g_seconds;
std::map<size_t, std::vector<double>> g_growthKiB;
std::map<size_t, uint32_t> g_unitCrc;

void BM_PartitionChecksum(benchmark::State& state) {
    const size_t mib = static_cast<size_t>(state.range(0));
    // Made before the loop, so writing the file is not part of any measured time.
    const std::string& path = PartitionFile(mib);
    for (auto _ : state) {
        // The order matters: reset the peak, note the current memory, run the checksum, then read
        // the new peak. A start of 4000 KiB and a peak of 5100 KiB give a growth of 1100; -1
        // stands for a peak that could not be reset.
        const bool peak = ResetPeak();
        const long before = StatusKiB("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        uint32_t crc = 0;
        if (getPartitionCksum(path.c_str(), &crc) != 0) {
            state.SkipWithError("no checksum");
            break;
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        const double growth = peak ? static_cast<double>(StatusKiB("VmHWM:") - before) : -1;
        state.counters["rss_growth_KiB"] = growth;
        g_seconds["unit/" + std::to_string(mib)].push_back(s);
        g_growthKiB[mib].push_back(growth);
        // Kept for BM_PythonZlibCrc32, which is registered later and checks its own result against
        // it.
        g_unitCrc[mib] = crc;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mib * kMiB));
}

void BM_PythonZlibCrc32(benchmark::State& state) {
    const size_t mib = static_cast<size_t>(state.range(0));
    const std::string& path = PartitionFile(mib);
    const std::string out = TempPath("python_out");
    for (auto _ : state) {
        if (!bench::RunTool({"python3", "-c", kPythonCrc, path}, out)) {
            state.SkipWithError("python3 failed");
            break;
        }
        std::ifstream in(out);
        double s = 0;
        unsigned long long crc = 0;
        if (!(in >> s >> crc)) {
            state.SkipWithError("no answer from python3");
            break;
        }
        state.SetIterationTime(s);
        g_seconds["python/" + std::to_string(mib)].push_back(s);
        // The unit's checksum is the complement of the ordinary CRC-32.
        const auto unit = g_unitCrc.find(mib);
        // A unit checksum of 0xFFFFFFFF matches an ordinary CRC of 0. With no unit run of this
        // size, for instance under a benchmark filter, the comparison is left out.
        if (unit != g_unitCrc.end() && (unit->second ^ 0xFFFFFFFFu) != crc) {
            state.SkipWithError("the two checksums differ");
            break;
        }
    }
    ::unlink(out.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mib * kMiB));
}

void PrintSummary() {
    const double unit = bench::Median(g_seconds["unit/256"]);
    const double python = bench::Median(g_seconds["python/256"]);
    // Median gives 0 for a benchmark that did not run. Returning here then also keeps the
    // divisions below from dividing by zero.
    if (unit <= 0 || python <= 0) {
        return;
    }
    std::printf("\nSummary (medians of %zu and %zu runs over 256 MiB)\n",
                g_seconds["unit/256"].size(), g_seconds["python/256"].size());
    std::printf("  unit     %7.1f ms  %7.0f MiB/s\n", unit * 1000, 256 / unit);
    std::printf("  python   %7.1f ms  %7.0f MiB/s\n", python * 1000, 256 / python);
    // Times are divided the other way round to compare speeds: 100 ms for Python against 80 ms for
    // the unit gives 1.25.
    std::printf("  speed    %7.2f x Python's zlib.crc32 (target at least 0.8)\n", python / unit);
    for (const auto& g : g_growthKiB) {
        // An entry in this map is created only together with its first value, so there is a
        // maximum to take.
        std::printf("  memory   %zu MiB file: resident memory grew by %.0f KiB at most\n", g.first,
                    *std::max_element(g.second.begin(), g.second.end()));
    }
}

}  // namespace

// Manual time takes what SetIterationTime reports, so the memory readings around the checksum
// don't count. The fixed five iterations give five samples for the median.
BENCHMARK(BM_PartitionChecksum)
    ->Arg(16)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();
BENCHMARK(BM_PythonZlibCrc32)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    return 0;
}
