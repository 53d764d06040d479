// One whole cloud exchange of the unit (quarv-cloud-exchange: the log's upload
// body posted, the cloud's reply of a manifest kept, decoded and stored) beside
// the bare POST of the same body by `curl` to the same fake cloud in the same
// run, both as processes of their own; and the decoding of a reply of 16
// packets in the unit's process (whole, with the manifest stored, and in
// memory only). Runs inside a unit root only:
//
//   cmake --build build/rel --target run_cloud_exchange_bench
//   build/rel/unitroot/quarv-unitroot build/rel/bench/cloud_exchange_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/tool_run_support.h"
#include "consumer_update/cloud/cloud_files.h"
#include "consumer_update/cloud/consumer_update.h"
#include "consumer_update/cloud/reply_json.h"
#include "consumer_update/cloud/reply_packet.h"
#include "frame/util/ovra_cache_paths.h"
#include "platform/read_file.h"
#include "platform/unit_control.h"
#include "tests/consumer_update/counting_update.h"
#include "tools/cloud/cloud_reply.h"
#include "tools/cloud/fake_cloud.h"
#include "vehicle_data/ovra_dps.h"
#include "vehicle_data/snapshot/dil_files.h"
#include "vehicle_data/snapshot/upload_body.h"

namespace {

using namespace quarv_cloud;

// QUARV_BINARY_DIR has to be a string literal from the build, since it is joined to the path by
// literal concatenation.
constexpr const char* kTool = QUARV_BINARY_DIR "/tools/cloud/quarv-cloud-exchange";
constexpr const char* kCurl = "/usr/bin/curl";
constexpr const char* kPath = "/lumo/consumerupdate";
constexpr const char* kSixteen = "/tmp/cloud_bench_sixteen.json";

// A manifest of ten packages, as the cloud sends one.
std::string ManifestText() {
    std::string m = "[LUMOGen3.0_CU]\n";
    for (int i = 1; i <= 10; ++i) {
        m += "Item" + std::to_string(i) + "=http://cdn.example/lumo/packages/NU5T-14G381-" +
             std::to_string(1000 + i) + ".tar.gz\n";
        // 'a' + i % 6 stays between a and f, so a key is 64 characters that are all valid hex
        // digits: i = 1 gives a row of b, i = 5 of f and i = 6 of a.
        m += "Key" + std::to_string(i) + "=" + std::string(64, 'a' + i % 6) + "\n";
    }
    return m + "Options=SilentInstall\n";
}

// A vehicle log of a few ECUs, of the size the unit writes.
std::string LogText() {
    std::string log = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p:OTAModuleSnapShot>\n";
    for (int ecu = 0; ecu < 40; ++ecu) {
        // The addresses run from 710 (ecu = 0) to 749 (ecu = 39), so the 40 nodes differ and keep
        // the same length.
        log += "  <p:Node isFlashed=\"false\"><d2p1:Address>7" + std::to_string(10 + ecu) +
               "</d2p1:Address><d2p1:DID didValue=\"F188\"><d2p1:Response>NU5T-14G371-FBC"
               "</d2p1:Response></d2p1:DID></p:Node>\n";
    }
    return log + "</p:OTAModuleSnapShot>\n";
}

// What both exchanges and both decoding benchmarks need. The cloud stays null until the upload
// body exists, so ok has to be checked before cloud is used.
struct Shared {
    std::unique_ptr<FakeCloud> cloud;
    std::string bodyFile = "/tmp/cloud_bench_body.json";
    bool ok = false;
};

// The first call does all the work and later calls return the same object. The benchmarks call it
// ahead of their loops, so none of this is in a measured time. The order matters: keys and log
// first, then the body made from the log, then the cloud and the stored reply.
Shared& Setup() {
    static Shared s = [] {
        Shared s;
        for (uint32_t item = DPS_ITEM_DEVICE_KEY_1; item <= DPS_ITEM_DEVICE_KEY_8; ++item) {
            uint8_t key[16];
            for (int i = 0; i < 16; ++i) {
                // The bytes follow from the item number, so a run can be repeated with the same
                // keys. An item numbered 10 would start at 310, cut to 54, and run on to 69 for i
                // = 15.
                key[i] = static_cast<uint8_t>(item * 31 + i);
            }
            ovra_dps_write_item(item, key, sizeof(key));
        }
        // The length of 8 covers the characters and leaves out the literal's terminating null.
        ovra_dps_write_item(DPS_ITEM_ESN, reinterpret_cast<const uint8_t*>("ESN12345"), 8);
        std::filesystem::create_directories(OVRA_CACHE_DIR);
        // DIL_TO_JSON takes no arguments, so the log has to lie at its fixed path before the call.
        // If the conversion fails, the early return leaves ok false and the benchmarks skip.
        qel::WriteFileAtomic(kDilLogFile, LogText());
        if (DIL_TO_JSON() != 0) {
            return s;
        }
        // curl posts this copy. Without overwrite_existing, a copy left by an earlier run would
        // make copy_file throw.
        std::filesystem::copy_file(kDilBodyFile, s.bodyFile,
                                   std::filesystem::copy_options::overwrite_existing);
        s.cloud = std::make_unique<FakeCloud>();
        s.cloud->Script({BodyRule(BuildReply({Manifest(ManifestText())}))});
        // The tool is started without arguments, so the address cannot be handed over on its
        // command line. The path is the one curl gets through Url(kPath), which keeps both on the
        // same resource.
        s.cloud->WriteUnitCloudAddress(kPath);
        // Fifteen signed messages that are verified and skipped, and the manifest.
        std::vector<ReplyPacket> packets(15, Message(7, 0, std::string(1024, 'x')));
        // The manifest goes last, behind the 15 messages, and makes up the 16 packets that the
        // in-memory benchmark insists on.
        packets.push_back(Manifest(ManifestText()));
        qel::WriteFileAtomic(kSixteen, BuildReply(packets));
        // Set as the last step, so true means that everything above was reached.
        s.ok = true;
        return s;
    }();
    return s;
}

// Successful runs under "unit" or "curl". Exchange() fills it and main() takes the medians from it
// once the benchmarks are over.
std::map<std::string, std::vector<bench::ToolRun>> g_runs;

// Both ways share this loop and differ in the command line alone, so the ratio in the summary
// compares like with like.
void Exchange(benchmark::State& state, bool unit) {
    Shared& s = Setup();
    if (!s.ok) {
        state.SkipWithError("no upload body");
        return;
    }
    // For curl, --data-binary posts the file byte for byte, and "Expect:" with no value stops curl
    // from sending that header and waiting for a 100 Continue on a larger body. The reply goes to
    // /dev/null, so curl's time holds no storing of it.
    const std::vector<std::string> args =
        unit ? std::vector<std::string>{kTool}
             : std::vector<std::string>{kCurl,
                                        "-s",
                                        "-o",
                                        "/dev/null",
                                        "-H",
                                        "Accept: application/json",
                                        "-H",
                                        "Content-Type: application/json",
                                        "-H",
                                        "charsets: utf-8",
                                        "-H",
                                        "Expect:",
                                        "--data-binary",
                                        "@" + s.bodyFile,
                                        s.cloud->Url(kPath)};
    for (auto _ : state) {
        // A manifest left by the previous run must not be there when the next one starts. The
        // removal lies outside run.seconds, and it is done for curl too so that both loops are
        // alike.
        std::remove(kCuManifestFile);
        const bench::ToolRun run = bench::MeasureTool(args);
        if (!run.ok) {
            state.SkipWithError("the exchange failed");
            return;
        }
        // The benchmarks use manual time, so this value is what gets reported. A failed run has
        // returned before this point and adds no sample to g_runs.
        state.SetIterationTime(run.seconds);
        g_runs[unit ? "unit" : "curl"].push_back(run);
    }
}

void BM_UnitExchange(benchmark::State& state) {
    Exchange(state, true);
}
void BM_CurlPost(benchmark::State& state) {
    Exchange(state, false);
}
// The fixed count switches off the library's search for an iteration number, which gives 50
// processes a repetition for either side and as many samples for its median.
BENCHMARK(BM_UnitExchange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_CurlPost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_DecodeSixteenPackets(benchmark::State& state) {
    if (!Setup().ok) {
        state.SkipWithError("no reply");
        return;
    }
    // One object serves all iterations, so its construction is not part of the time.
    cu_test::CountingUpdate update;
    for (auto _ : state) {
        // Any outcome but a manifest ends the benchmark, so a reply that was refused early cannot
        // pass as a fast decode.
        if (update.DecodeCloudReply(nullptr, kSixteen) != ReplyOutcome::kManifest) {
            state.SkipWithError("the reply was not taken");
            return;
        }
    }
}
BENCHMARK(BM_DecodeSixteenPackets)->Unit(benchmark::kMicrosecond);

void BM_DecodeSixteenPacketsInMemory(benchmark::State& state) {
    if (!Setup().ok) {
        state.SkipWithError("no reply");
        return;
    }
    std::string text;
    // The file is read once, ahead of the loop. That is the difference from the benchmark above,
    // which hands over the path in each iteration.
    if (!qel::ReadRegularFile(kSixteen, kCuMaxReplyBytes, text)) {
        state.SkipWithError("no reply file");
        return;
    }
    CloudPacketHooks hooks;
    // Turns the decoder's status code into the yes or no that the hook has to return.
    hooks.checkHeader = [](const uint8_t* m, uint32_t n, LumoPHeader* h) {
        return lumop_decode_header(m, n, h) == LUMOP_OK;
    };
    hooks.readKey = &OVRA_ReadCloudKey;
    for (auto _ : state) {
        std::vector<std::string> packets;
        // The count is checked as well as the result, since a split that stopped early would leave
        // less to decode and look faster.
        if (!OVRA_SplitCloudReply(text, &packets) || packets.size() != 16) {
            state.SkipWithError("the reply was not taken");
            return;
        }
        for (const std::string& p : packets) {
            benchmark::DoNotOptimize(OVRA_DecodeCloudPacket(p, hooks));
        }
    }
}
BENCHMARK(BM_DecodeSixteenPacketsInMemory)->Unit(benchmark::kMicrosecond);

// Takes the runs by value, so the sort leaves g_runs as it was. With 50 runs it returns element 25
// of the sorted list, the upper of the two middle ones. No runs give 0.
double Median(std::vector<bench::ToolRun> runs) {
    if (runs.empty()) {
        return 0;
    }
    std::sort(runs.begin(), runs.end(), [](const bench::ToolRun& a, const bench::ToolRun& b) {
        return a.seconds < b.seconds;
    });
    return runs[runs.size() / 2].seconds;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double unit = Median(g_runs["unit"]);
    const double curl = Median(g_runs["curl"]);
    // A benchmark left out by a filter has an empty list here and so a median of 0. The summary is
    // then dropped, which also keeps the ratio from dividing by zero.
    if (unit > 0 && curl > 0) {
        std::printf(
            "\nSummary (medians): whole exchange %.2f ms, curl's bare POST %.2f ms, ratio %.2f "
            "(target <= 1.50)\n",
            unit * 1e3, curl * 1e3, unit / curl);
    }
    return 0;
}
