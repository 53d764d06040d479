// The extraction of one package archive in this process (inflate, header gate,
// member writer and the flushes that follow, as the installation runs it), side
// by side in the same run with tar -xzf of the same archive. Two packages: files
// of random bytes (gzip cannot shrink them) and the system's own programs and
// libraries (compressible as real application packages are).
//
//   build/rel/bench/extraction_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/median_support.h"
#include "bench/tool_run_support.h"
#include "bench/usb_stick_support.h"
#include "install/archive/checked_untar.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Split evenly over kRandomFiles, which makes four files of 64 MiB.
constexpr uint64_t kRandomBytes = 256ull << 20;
constexpr uint64_t kRandomFiles = 4;
constexpr uint64_t kBinaryBytes = 256ull << 20;

// The process number keeps parallel runs apart. The name is built once, so the packages, the
// output folder and the clean-up at exit agree on it. An empty TMPDIR counts as unset.
std::string WorkDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        return std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
               "/quarv_extraction_bench_" + std::to_string(::getpid());
    }();
    return dir;
}

// Regular files of the system's program and library folders, up to `bytes`, in
// name order (links are left out: a package holds none).
std::vector<std::string> SystemFiles(uint64_t bytes) {
    std::vector<std::string> files;
    uint64_t total = 0;
    // The last root contains the second, so files can turn up twice. The search in files below
    // drops the repeats.
    for (const char* root : {"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib"}) {
        // With the error_code overloads, a folder that cannot be read ends the walk of its root
        // instead of throwing.
        std::error_code ec;
        std::vector<fs::path> found;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
                found.push_back(it->path());
            }
        }
        // Directory order is not defined. Sorting makes the choice the same for the same system.
        std::sort(found.begin(), found.end());
        for (const fs::path& p : found) {
            const uint64_t size = fs::file_size(p, ec);
            // Files this user cannot read are passed over, since they would make tar fail later.
            if (ec || ::access(p.c_str(), R_OK) != 0 ||
                std::find(files.begin(), files.end(), p.relative_path().string()) != files.end()) {
                continue;
            }
            // Stored without the leading slash, /usr/bin/env as usr/bin/env, because tar is given
            // the names relative to "-C /".
            files.push_back(p.relative_path().string());
            total += size;
            // Checked after adding, so the total may pass the wanted size by part of the last
            // file.
            if (total >= bytes) {
                return files;
            }
        }
    }
    return files;
}

// payload is the size of the files before compression. Throughput is worked out from it, so both
// packages are rated by what is written out.
struct Package {
    std::string archive;
    uint64_t payload = 0;
};

// The two packages, made once per run.
const std::map<std::string, Package>& Packages() {
    // Made on the first call, before any timed loop. A package whose tar failed is left out of the
    // map, and Run() then skips its benchmarks.
    static const std::map<std::string, Package> packages = [] {
        std::map<std::string, Package> made;
        const std::string work = WorkDir();
        std::error_code ec;
        fs::create_directories(work + "/random", ec);
        for (uint64_t i = 0; i < kRandomFiles; ++i) {
            bench::WriteRandomFile(work + "/random/part" + std::to_string(i) + ".img",
                                   kRandomBytes / kRandomFiles, i + 1);
        }
        if (bench::RunTool(
                {"tar", "-c", "-z", "-f", work + "/random.tar.gz", "-C", work + "/random", "."})) {
            made["random"] = {work + "/random.tar.gz", kRandomBytes};
        }
        // The 256 MiB of source files are no longer needed once the archive exists.
        fs::remove_all(work + "/random", ec);

        const std::vector<std::string> files = SystemFiles(kBinaryBytes);
        // The stream is a temporary that is destroyed at the end of this statement, so the list is
        // flushed and closed before tar reads it.
        std::ofstream(work + "/binaries.list") << [&] {
            std::string text;
            for (const std::string& f : files) {
                text += f + "\n";
            }
            return text;
        }();
        uint64_t payload = 0;
        for (const std::string& f : files) {
            payload += fs::file_size("/" + f, ec);
        }
        // --hard-dereference stores files that share an inode as full files instead of links,
        // which fits the payload summed above. --no-recursion keeps tar to the names in the list.
        if (bench::RunTool({"tar", "-c", "-z", "-f", work + "/binaries.tar.gz", "-C", "/",
                            "--hard-dereference", "--no-recursion", "-T",
                            work + "/binaries.list"})) {
            made["binaries"] = {work + "/binaries.tar.gz", payload};
        }
        for (const auto& [kind, p] : made) {
            std::printf("package %s: %.1f MiB of files in %.1f MiB\n", kind.c_str(),
                        p.payload / 1048576.0, fs::file_size(p.archive, ec) / 1048576.0);
        }
        std::fflush(stdout);
        // Registered once, with the static. WorkDir() was called earlier, so its string is
        // destroyed after this handler has run.
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(WorkDir(), ignored);
        });
        return made;
    }();
    return packages;
}

std::map<std::string, std::vector<double>> g_seconds;  // "<way>/<kind>" -> each run

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The measuring shared by both ways. extract gets the archive and an empty folder and returns
// whether it succeeded, and nothing but that call is timed.
template <typename Extract>
void Run(benchmark::State& state, const std::string& way, const std::string& kind,
         Extract extract) {
    const auto it = Packages().find(kind);
    if (it == Packages().end()) {
        state.SkipWithError("no package");
        return;
    }
    const std::string dir = WorkDir() + "/out";
    for (auto _ : state) {
        std::error_code ec;
        // Emptied before each run, so no run finds files of the one before and has to replace
        // them.
        fs::remove_all(dir, ec);
        fs::create_directories(dir, ec);
        ::sync();  // the last run's writes are not this one's
        const auto t0 = Clock::now();
        const bool ok = extract(it->second.archive, dir);
        // The clock is read before the result is looked at. A failed extraction leaves the loop
        // without a sample.
        const double s = Seconds(Clock::now() - t0);
        if (!ok) {
            state.SkipWithError("extraction failed");
            // A break and not a return, so that the output folder is still removed below.
            break;
        }
        state.SetIterationTime(s);
        g_seconds[way + "/" + kind].push_back(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * it->second.payload));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void BM_CheckedUntar(benchmark::State& state, const std::string& kind) {
    Run(state, "quarv", kind, [](const std::string& archive, const std::string& dir) {
        return OVRA_CheckedUntar(archive, dir, "");
    });
}

// tar's time includes starting its process, while the checked extraction runs inside this one.
void BM_TarXzf(benchmark::State& state, const std::string& kind) {
    Run(state, "tar", kind, [](const std::string& archive, const std::string& dir) {
        return bench::RunTool({"tar", "-x", "-z", "-f", archive, "-C", dir});
    });
}

}  // namespace

int main(int argc, char** argv) {
    for (const std::string kind : {"random", "binaries"}) {
        // The package is the outer loop, so the two ways for one package are registered next to
        // each other and run under similar conditions.
        for (const auto& [name, way] : {std::pair{"BM_CheckedUntar/", &BM_CheckedUntar},
                                        std::pair{"BM_TarXzf/", &BM_TarXzf}}) {
            benchmark::RegisterBenchmark((name + kind).c_str(), way, kind)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(5)
                ->UseManualTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    // An unknown flag ends the program before the packages are made, which happens on first use.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nSummary (medians)\n");
    for (const char* kind : {"random", "binaries"}) {
        const double ours = bench::Median(g_seconds[std::string("quarv/") + kind]);
        const double tar = bench::Median(g_seconds[std::string("tar/") + kind]);
        // Both medians have to be above zero before they are divided. 6 s for tar against 1.5 s
        // here would print 4.0x.
        if (ours > 0 && tar > 0) {
            std::printf(
                "  %-8s  quarv %6.3f s  tar -xzf %6.3f s  %.1fx faster (target at least 3)\n", kind,
                ours, tar, tar / ours);
        }
    }
    benchmark::Shutdown();
    return 0;
}
