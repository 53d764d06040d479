// Parse throughput of a large LST manifest (many sections of every kind the
// reader tells apart), side by side with reading the same file line by line
// with std::getline in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "install/installer_result.h"
#include "install/manifest/lst_model.h"

namespace {

// With four packages each this makes 8000 Item/Open/Key/IV groups.
constexpr int kSections = 2000;
constexpr int kPackagesPerSection = 4;

// One section of the given kind: a comment, the section line with parameters,
// numbered Item/Open/Key/IV groups and an Options line.
std::string Section(int n) {
    // The section number picks the form by n % 5, so 2000 sections hold 400 of each. Each form has
    // exactly one %d for snprintf to fill: n = 7 takes the third and gives ESN="12345677".
    static const char* const kLines[] = {
        "[LUMOGen3.0_14.20.%d, VIN=1HGCM82633A004352]",       // Build_No
        "[LUMOGen3.0_PRODUCT_14.20.%d]",                      // ImageVersion
        "[LUMOGen3.0_ALL, ESN=\"1234567%d\", DE01=15]",       // ALL
        "[LUMOGen3.0_%d]",                                    // Major_No
        "[LUMOGen3.0_DEVTEST_1.%d, VIN=1HGCM82633A004352 ]",  // ImageVersion
    };
    char head[128];
    std::snprintf(head, sizeof(head), kLines[n % 5], n);
    std::string text = "; section " + std::to_string(n) + "\n" + head + "\n";
    for (int p = 1; p <= kPackagesPerSection; ++p) {
        const std::string i = std::to_string(p);
        text += "Item" + i + " = Package " + i + " of section " + std::to_string(n) + "\n";
        // The second package of each section gets a different file ending, so both kinds of name
        // occur throughout.
        text += "\tOpen" + i + " = Halvo/pkgs/package_" + i + "_" + std::to_string(n) +
                (p == 2 ? "_image.tar.gz\n" : ".tar.gz\n");
        // This line ends in CR LF and the others in LF, so the reader meets both endings within
        // one group.
        text += "Key" + i + " = 00112233445566778899aabbccddeeff\r\n";
        text += "IV" + i + " = ffeeddccbbaa99887766554433221100\n";
    }
    text += "Options = SilentInstall, RenameLst, Delay\n\n";
    return text;
}

// Owns the file: the constructor writes it and the destructor removes it. Copying is ruled out
// because two owners would remove the same path.
class Manifest {
  public:
    Manifest() {
        const char* base = std::getenv("TMPDIR");
        path_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                "/quarv_lst_bench_" + std::to_string(::getpid()) + ".lst";
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << "; QUARV benchmark manifest\n# " << kSections << " sections\n\n";
        for (int n = 0; n < kSections; ++n) {
            out << Section(n);
        }
        // Closed first, since bytes still in the stream's buffer would be missing from the size.
        out.close();
        bytes_ = static_cast<int64_t>(std::filesystem::file_size(path_));
    }
    ~Manifest() { std::remove(path_.c_str()); }
    Manifest(const Manifest&) = delete;
    Manifest& operator=(const Manifest&) = delete;

    const std::string& path() const { return path_; }
    int64_t bytes() const { return bytes_; }

  private:
    std::string path_;
    int64_t bytes_ = 0;
};

// Written on first use and shared by both benchmarks. The file goes away when the static is
// destroyed at exit.
const Manifest& BenchManifest() {
    static const Manifest manifest;
    return manifest;
}

// Both benchmarks report the same bytes and sections per iteration, so their rates can be compared
// directly.
void SetCounters(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * BenchManifest().bytes());
    state.SetItemsProcessed(state.iterations() * kSections);  // items = sections
}

void BM_LstReader(benchmark::State& state) {
    const std::string& path = BenchManifest().path();
    for (auto _ : state) {
        // A new object for each iteration, so nothing parsed earlier is carried over. Its
        // construction is part of the time.
        OVRA_Lst lst;
        const int rc = lst.OVRA_ParseAllSections(path);
        const OVRA_Section_tag* all = lst.get_ObjSection(LST_SECTION_ALL);
        // The return code alone is not enough: the ALL section must hold its four packages, and a
        // build number and an image version must have been found, so that a parse which passed
        // over sections does not count as fast.
        if (rc != LST_OK || all == nullptr || all->open_count != kPackagesPerSection ||
            lst.get_b_build_no() == 0 || lst.get_b_img_version() == 0) {
            state.SkipWithError("the manifest did not parse");
            break;
        }
        benchmark::DoNotOptimize(lst.ObjSection);
    }
    SetCounters(state);
}

void BM_Getline(benchmark::State& state) {
    const std::string& path = BenchManifest().path();
    for (auto _ : state) {
        // Opened anew each time, as the reader above also starts from the path.
        std::ifstream in(path);
        std::string line;
        size_t lines = 0;
        size_t chars = 0;
        while (std::getline(in, line)) {
            ++lines;
            chars += line.size();
        }
        // The manifest is not empty, so no lines means that it could not be opened.
        if (lines == 0) {
            state.SkipWithError("cannot read the manifest");
            break;
        }
        // Using the sum keeps the compiler from dropping the work on the lines.
        benchmark::DoNotOptimize(chars);
    }
    SetCounters(state);
}

}  // namespace

BENCHMARK(BM_LstReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Getline)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
