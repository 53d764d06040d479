// The package hash over a 256 MiB file, side by side with "openssl dgst
// -sha256" of the same file in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "install/checks/package_hash.h"

// POSIX leaves it to the program to declare this. It is passed on so that openssl runs with this
// process's environment.
extern char** environ;

namespace {

constexpr size_t kFileSize = 256u << 20;

// The file is made on the first call, before the timed loop, and both benchmarks then read the
// same one.
const std::string& BenchFile() {
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        std::string p = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/quarv_hash_bench_" + std::to_string(::getpid());
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i) {
            // The product is taken first, then shifted, and the low byte kept: i = 10 gives 79190,
            // then 9898, then 170. The same 1 MiB block is written over and over, 256 times for
            // the full size.
            chunk[i] = static_cast<char>(i * 7919 >> 3);
        }
        for (size_t done = 0; fd >= 0 && done < kFileSize; done += chunk.size()) {
            if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
                break;
            }
        }
        ::close(fd);
        std::atexit([] { ::unlink(BenchFile().c_str()); });
        return p;
    }();
    return path;
}

void BM_PackageHash(benchmark::State& state) {
    const std::string& path = BenchFile();
    for (auto _ : state) {
        const std::string digest = OVRA_Calculate_Hash_Value(path);
        // A SHA-256 digest is 32 bytes, so 64 hex digits.
        if (digest.size() != 64) {
            state.SkipWithError("no digest");
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_OpensslDgst(benchmark::State& state) {
    const std::string& path = BenchFile();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The digest line goes to /dev/null in the child and stays out of the benchmark's table.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("openssl"), const_cast<char*>("dgst"),
                        const_cast<char*>("-sha256"), const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = 0;
        int status = -1;
        // waitpid is reached only if the spawn worked. A status other than 0 covers both an error
        // exit and death by a signal.
        if (::posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("openssl dgst failed");
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

}  // namespace

BENCHMARK(BM_PackageHash)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// The hashing happens in a child process, whose CPU time is not counted for this one, so
// wall-clock time is needed to compare the two.
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_MAIN();
