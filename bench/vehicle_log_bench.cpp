// Writing and encoding the vehicle log of 64 ECUs of 23 DIDs each, beside the
// floor of touching the produced document once (`xmllint --noout` of the file)
// in the same run, and the peak resident memory of quarv while it generates
// such a log under the simulator. Inside a unit root only:
//
//   build/rel/unitroot/quarv-unitroot build/rel/bench/vehicle_log_bench
//
// The writer runs in this process: the ECUs' answers come from a thread that
// plays the outbound diagnostic service and hands each answer over as the
// unit's router does.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/resident_peak_support.h"
#include "bench/tool_run_support.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_partitions.h"
#include "platform/bounded_copy.h"
#include "platform/mc_inbox.h"
#include "platform/read_file.h"
#include "tests/vehicle_log/odl_text_support.h"
#include "tools/sim/peers/outbound_diag_service.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/peers/utility.h"
#include "tools/sim/scenario.h"
#include "vehicle_data/diag_records.h"
#include "vehicle_data/dil/dil_log.h"
#include "vehicle_data/interrogation/outbound_answer.h"
#include "vehicle_data/odl/odl_reader.h"
#include "vehicle_data/ovra_dps.h"
#include "vehicle_data/snapshot/did_request.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEcus = 64;
constexpr const char* kCache = "/fs/images/ovra_cache";
constexpr const char* kCloudOdl = "/fs/images/ovra_cache/Decoded_ODL.xml";
constexpr const char* kWorkDir = "/tmp/vehicle_log_bench";
const std::vector<uint8_t> kValue = {'N', 'U', '5', 'T', '-', '1', '4', 'G', '3', '7', '1', 'A'};

std::map<std::string, std::vector<double>> g_figures;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Figures by "<benchmark>.<counter>"; each run of a benchmark adds one.
void Record(benchmark::State& state, const std::string& bench, const char* name, double value) {
    state.counters[name] = value;
    g_figures[bench + "." + name].push_back(value);
}

// The outbound diagnostic service of this process: every DID request is
// answered positively with the same value, straight to the waiting writer.
class DidAnswers {
  public:
    DidAnswers() {
        eQelStatus status;
        inbox_ = qel::Inbox::Open(kDiagServiceQueue, &status);
        thread_ = std::thread([this] { Serve(); });
    }
    ~DidAnswers() {
        stop_ = true;
        thread_.join();
    }
    bool Ok() const { return inbox_ != nullptr; }

  private:
    void Serve() {
        while (!stop_.load()) {
            qel::Message m;
            if (!inbox_ || !inbox_->PopUntil(Clock::now() + std::chrono::milliseconds(50), &m) ||
                m.data.size() != sizeof(OutboundDiagRequest)) {
                continue;
            }
            OutboundDiagRequest r;
            std::memcpy(&r, m.data.data(), sizeof(r));
            VSOutboundDiagResponsetoApp a;
            std::memset(&a, 0, sizeof(a));
            a.AppID = r.AppID;
            a.SourceAddress = r.TargetAddress;
            a.TargetAddress = r.SourceAddress;
            a.ADataBuffer[0] = 0x62;
            a.ADataBuffer[1] = r.ADataBuffer[1];
            a.ADataBuffer[2] = r.ADataBuffer[2];
            std::copy(kValue.begin(), kValue.end(), a.ADataBuffer + 3);
            a.ADataBufferLength = static_cast<uint16_t>(3 + kValue.size());
            OVRA_TakeAwaitedDidAnswer(a);
        }
    }
    std::unique_ptr<qel::Inbox> inbox_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Shared {
    bool ok = false;
    std::string error;
    std::string odl;
    std::unique_ptr<DidAnswers> answers;
};

// Keys and ESN in the store, a module certificate, the cache folder, the ODL.
Shared& Setup() {
    static Shared s = [] {
        Shared r;
        ::mkdir(kCache, 0755);
        ::mkdir(kWorkDir, 0755);
        uint8_t data[kDpsProvisionDataBytes];
        for (size_t i = 0; i < sizeof(data); ++i) {
            data[i] = static_cast<uint8_t>(i * 29 + 3);
        }
        std::memcpy(data + 128, "ESN12345", 8);
        if (ovra_dps_write_item(DPS_ITEM_PROVISION_DATA, data, sizeof(data)) != 0) {
            r.error = "the provisioning store can't be written";
            return r;
        }
        if (!bench::RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                             std::string(kWorkDir) + "/module.key", "-out",
                             "/fs/mp/usr/share/dev-lumogen3-enc-1-pub.pem", "-subj",
                             "/CN=bench module", "-days", "2"})) {
            r.error = "no module certificate";
            return r;
        }
        qel::CopyBounded(vindata, "1HGCM82633A004352");
        ovra_get_app_active_passive_partiotions();
        r.odl = vlog_test::OdlText(vlog_test::EcuAddresses(kEcus), vlog_test::ReferenceRows());
        r.answers = std::make_unique<DidAnswers>();
        r.ok = r.answers->Ok();
        if (!r.ok) {
            r.error = "the diagnostic service's queue can't be bound";
        }
        return r;
    }();
    return s;
}

void WriteLog(benchmark::State& state, const char* bench, bool ecusAnswer) {
    const Shared& s = Setup();
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    odl_parsing tree;
    if (OVRA_ODL_ReadTree(&tree, s.odl.data(), s.odl.size()) != 0) {
        state.SkipWithError("the ODL does not read");
        return;
    }
    for (odl_network& n : tree.networks) {
        for (odl_spec_category& c : n.categories) {
            for (odl_node& node : c.nodes) {
                node.available = ecusAnswer ? 1 : 0;
                node.dtcs = {0x00C07308, 5};
            }
        }
    }
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (OVRA_CreateDIL(&tree) != 0) {
            state.SkipWithError("the log was not written");
            break;
        }
        const double t = Seconds(Clock::now() - t0);
        state.SetIterationTime(t);
        total += t;
    }
    Record(state, bench, "ms_per_log", 1000 * total / std::max<double>(1, state.iterations()));
    std::string log;
    if (qel::ReadRegularFile(kOvraInterrogatorLog, 64u << 20, log)) {
        Record(state, bench, "log_KiB", log.size() / 1024.0);
    }
}

// The whole generation's work of the writer: every DID of every ECU asked
// for and answered, the document saved, the data blob sealed, the body made.
void BM_WriteAndEncodeLog(benchmark::State& state) {
    WriteLog(state, "write", true);
}

// The same document with no ECU present: the writer's own work without the
// round trips to the ECUs.
void BM_WriteAndEncodeLogNoEcuAnswers(benchmark::State& state) {
    WriteLog(state, "write_no_ecu", false);
}

// The floor: one program that reads and parses the produced document once.
void BM_XmllintFloor(benchmark::State& state) {
    struct stat st;
    if (::stat(kOvraInterrogatorLog, &st) != 0) {
        state.SkipWithError("no log to parse: run the writer first");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!bench::RunTool({"xmllint", "--noout", kOvraInterrogatorLog})) {
            state.SkipWithError("xmllint refused the log");
            break;
        }
        const double t = Seconds(Clock::now() - t0);
        state.SetIterationTime(t);
        total += t;
    }
    Record(state, "floor", "ms_per_parse", 1000 * total / std::max<double>(1, state.iterations()));
}

// The unit's log shows the DIL request thread's queue open.
bool DilThreadListens(const quarv_sim::Scenario& sim) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
        std::istringstream log(sim.UnitLog());
        for (std::string line; std::getline(log, line);) {
            if (line.find("OVRA_RunDilThread") != std::string::npos &&
                line.find("Success: Creating receiving handle") != std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// quarv under the simulator, 64 ECUs present: the request of the utility
// module to its answer, and the peak resident memory of the process.
void BM_QuarvGeneration(benchmark::State& state) {
    using quarv_sim::OutboundDiagPeer;
    using quarv_sim::Received;
    Shared& s = Setup();
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    // The simulator plays the diagnostic services now.
    s.answers.reset();
    for (auto _ : state) {
        ::unlink(kOvraInterrogatorLog);
        ::unlink(kOvraEncodedInterrogatorLog);
        FILE* f = std::fopen(kCloudOdl, "w");
        if (f == nullptr || std::fwrite(s.odl.data(), 1, s.odl.size(), f) != s.odl.size() ||
            std::fclose(f) != 0) {
            state.SkipWithError("the ODL can't be placed in the cache");
            break;
        }
        quarv_sim::ScenarioOptions o;
        o.unitCommand = {std::string(QUARV_BINARY_DIR) + "/quarv"};
        o.unitEnvironment = {"QEL_TIME_SCALE=0.05", "QEL_LOG_ZONES=0xA0000000"};
        o.unitOutput = std::string(kWorkDir) + "/unit.out";
        quarv_sim::Scenario sim(o);
        if (!sim.Start() || !sim.WaitFor(Received(quarv_sim::PowerManagerPeer::kQueue,
                                                  quarv_sim::PowerManagerPeer::kWakeupComplete),
                                         std::chrono::seconds(60))) {
            state.SkipWithError("the unit did not wake up");
            break;
        }
        // A request before the DIL request thread listens is not taken.
        if (!DilThreadListens(sim)) {
            state.SkipWithError("the DIL request thread did not open its queue");
            break;
        }
        OutboundDiagPeer::Ecu ecu = OutboundDiagPeer::UnitItself();
        for (const vlog_test::OdlRow& r : vlog_test::ReferenceRows()) {
            ecu.dids.emplace(static_cast<uint16_t>(std::stoul(r.did, nullptr, 16)), kValue);
        }
        ecu.dtcs = {0x00C07308, 5};
        auto* outbound = sim.Peer<OutboundDiagPeer>();
        outbound->SetEcu(OutboundDiagPeer::kUnitAddress, ecu);
        for (int i = 1; i < kEcus; ++i) {
            outbound->SetEcu(static_cast<uint8_t>(i), ecu);
        }
        bench::ResidentPeak peak(sim);
        const uint64_t mark = sim.Mark();
        const auto t0 = Clock::now();
        quarv_sim::PeerContext ctx = sim.Context(quarv_sim::UtilityPeer::kQueue);
        sim.Peer<quarv_sim::UtilityPeer>()->RequestLog(ctx);
        const auto done =
            sim.WaitFor(Received(quarv_sim::UtilityPeer::kQueue, quarv_sim::UtilityPeer::kLogDone),
                        std::chrono::seconds(300), mark);
        const auto t1 = Clock::now();
        const long hwm = peak.Kb();
        struct stat st;
        if (!done || ::stat(kOvraEncodedInterrogatorLog, &st) != 0) {
            state.SkipWithError("no log came");
            break;
        }
        state.SetIterationTime(Seconds(t1 - t0));
        Record(state, "quarv", "peak_rss_MiB", hwm / 1024.0);
        sim.StopUnit();
    }
}

// The median over the runs of a benchmark (repetitions, and the library's own
// runs that find the iteration count).
double Median(const std::string& key) {
    const auto it = g_figures.find(key);
    if (it == g_figures.end() || it->second.empty()) {
        return 0;
    }
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void PrintSummary() {
    const double write = Median("write.ms_per_log");
    const double own = Median("write_no_ecu.ms_per_log");
    const double floor = Median("floor.ms_per_parse");
    std::printf("\nSummary (medians): the log of %d ECUs x 23 DIDs, %.0f KiB\n", kEcus,
                Median("write.log_KiB"));
    std::printf("  written and encoded, every DID asked for: %8.1f ms\n", write);
    std::printf("  written and encoded, no ECU to ask:       %8.1f ms\n", own);
    std::printf("  xmllint --noout of the file (floor):      %8.1f ms\n", floor);
    if (floor > 0) {
        std::printf("  ratio to the floor: %.1f (every DID asked), %.1f (no ECU)\n", write / floor,
                    own / floor);
    }
    const auto peaks = g_figures.find("quarv.peak_rss_MiB");
    const double peak = peaks == g_figures.end() || peaks->second.empty()
                            ? 0
                            : *std::max_element(peaks->second.begin(), peaks->second.end());
    if (peak > 0) {
        std::printf("  peak resident memory of quarv generating it: %.1f MiB (at most 32)\n", peak);
    }
}

}  // namespace

BENCHMARK(BM_WriteAndEncodeLog)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_WriteAndEncodeLogNoEcuAnswers)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_XmllintFloor)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_QuarvGeneration)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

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
