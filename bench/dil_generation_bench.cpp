// One vehicle-log generation over an ODL of 64 ECUs that answer at once, as
// the unit runs it (the DIL request thread, the main thread's router, the
// simulator's diagnostic services), beside a baseline in the same run that
// sends the same requests and reads the same answers through the same queues
// and does nothing else. The log writer is not part of either.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/ovra_config.h"
#include "frame/ovra_msg_ids.h"
#include "frame/ovra_msgq.h"
#include "platform/mc_queue.h"
#include "platform/qel_framework.h"
#include "tests/common/odl_samples.h"
#include "tests/common/test_files.h"
#include "tests/platform/qel_test_support.h"
#include "tools/sim/peers/outbound_diag_service.h"
#include "tools/sim/scenario.h"
#include "vehicle_data/diag_client.h"
#include "vehicle_data/dil/dil_cache.h"
#include "vehicle_data/dil/dil_messages.h"
#include "vehicle_data/dil/dil_request.h"
#include "vehicle_data/dil/dil_thread.h"
#include "vehicle_data/interrogation/ecu_requests.h"
#include "vehicle_data/interrogation/outbound_answer.h"
#include "vehicle_data/interrogation/outbound_router.h"

using quarv_sim::OutboundDiagPeer;

namespace {

constexpr int kEcus = 64;
// The ECUs take the ids 0x700 to 0x73F, and the low byte of an id, 0x00 to 0x3F, is the address
// used in the requests.
constexpr uint32_t kFirstEcu = 0x700;

// Picks the path in OnOutbound. It is atomic because the benchmark sets it while the dispatcher's
// callback reads it.
std::atomic<bool> g_baseline{false};
// Guards g_answers. g_cv is signalled whenever that count grows.
std::mutex g_mutex;
std::condition_variable g_cv;
uint64_t g_answers = 0;  // 1042 taken by the main thread

// The main thread's 0xF00A: the router, or for the baseline the bare forward.
eQelStatus OnOutbound(void* h) {
    if (!g_baseline) {
        return OVRA_Response_for_Outbound_Data(h);
    }
    VSOutboundDiagResponsetoApp a;
    // An answer of another length, or one that cannot be read, is dropped here, so a full
    // structure is what gets forwarded.
    if (QelGetMsgLength(h) != sizeof(a) || QelGetMsgData(h, &a, sizeof(a)) != QEL_STATUS_SUCCESS) {
        return 0;
    }
    OVRA_SendMessageToQueue(kOvraDilThread, "USBUPDT_MID", OVRA_OB_FWD_D100_MESSAGE, sizeof(a), &a);
    return 0;
}

// Counts a finished generation and wakes BM_Generation, which waits for the count to pass the
// value it noted.
eQelStatus OnUtilityAnswer(void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_answers;
    g_cv.notify_all();
    return 0;
}

// The surroundings both benchmarks share: configuration, ODL file, simulator and main dispatcher.
// Members are destroyed in reverse order, so the dispatcher goes before the simulator, and the
// configuration goes last.
struct Setup {
    Setup() : sim(Options()), main("USBUPDT_MID") {
        config.dil_availability_timeout = 600;  // answers end every phase, never a time
        config.dil_dtc_timeout = 600;
        config.dil_data_blob_timeout = 600;
        config.dil_generation_timeout = 3600;
        // The global keeps a pointer into this object, so the object has to stay where it is for
        // as long as vehicle-log code runs. The static in Ready() sees to that.
        Obj_ovra_lumoonfig = &config;
        std::filesystem::create_directories("/fs/images/ovra_cache");
        // The ODL has to name the same ECUs that the simulator answers for: 4 groups of 64 / 4 =
        // 16, counted from kFirstEcu.
        qel_test::WriteFile(kOvraCacheOdl,
                            odl_sample::Document(odl_sample::Spread(4, kEcus / 4, kFirstEcu)));
        ok = sim.Start();
        auto* ecus = sim.Peer<OutboundDiagPeer>();
        ok = ok && ecus != nullptr;
        // Leaves before any ECU or callback is set up. ok stays false and Ready() turns that into
        // a skip.
        if (!ok) {
            return;
        }
        for (int i = 0; i < kEcus; ++i) {
            // The simulator knows an ECU by the low byte of its id, so i = 63, id 0x73F, is set at
            // 0x3F.
            ecus->SetEcu(static_cast<uint8_t>((kFirstEcu + i) & 0xFF),
                         OutboundDiagPeer::Present({0x12345608, 0x00ABCD2F}));
        }
        ecus->SetEcu(OutboundDiagPeer::kUnitAddress, OutboundDiagPeer::UnitItself());
        // Attached after the ECUs are described. One callback takes the diagnostic answers on
        // their way to the DIL thread, the other the notice that a generation is over.
        main.Run([](void* h) {
            QelAttachCallbackToDispatcher(h, "VS_OutBoundDiagService", VS_DIAG_OUTBOUND_RESPONSE,
                                          &OnOutbound);
            QelAttachCallbackToDispatcher(h, "USBUPDT_MID", OVRA_UTIL_GEN_DIL_RESP,
                                          &OnUtilityAnswer);
        });
    }
    // Static, because the constructor calls it to initialise sim, before the object is complete.
    static quarv_sim::ScenarioOptions Options() {
        quarv_sim::ScenarioOptions o;
        o.peers = {"VS_DiagService", OutboundDiagPeer::kQueue};
        return o;
    }
    OVRA_Config config;
    quarv_sim::Scenario sim;
    qeltest::MainDispatcher main;
    bool ok = false;
};

// The shared setup, or a skip when it could not be made.
bool Ready(benchmark::State& state) {
    // Built on the first call and kept until the process ends, so both benchmarks talk to the same
    // services and the start-up stays out of the timed loops.
    static Setup s;
    if (!s.ok) {
        state.SkipWithError("the simulator's services did not start");
    }
    return s.ok;
}

// Opening a sender serves as the probe for a receiver. After the close the handle is compared with
// null and not used again.
bool QueueExists() {
    McHandle h = McOpenSender(kOvraDilThread);
    McClose(h);
    return h != nullptr;
}

void BM_Generation(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    g_baseline = false;
    DilRequestHandler handler;
    std::atomic<bool> stop{false};
    std::thread dil([&] { OVRA_RunDilThread(&handler, &stop); });
    // A request sent before the thread has opened its queue would have no receiver, so the loop
    // below must not start earlier.
    while (!QueueExists()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto _ : state) {
        // The count is noted before the request goes out. If it is 5 and the answer arrives before
        // the wait begins, the count is already 6 and the wait returns at once, so no wake-up is
        // lost.
        uint64_t before;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            before = g_answers;
        }
        // Sent without the mutex held, since OnUtilityAnswer needs it to count the answer.
        OVRA_SendDILRequst(2);
        std::unique_lock<std::mutex> lock(g_mutex);
        g_cv.wait(lock, [&] { return g_answers > before; });
    }
    // The flag is set first and the empty message follows, so a thread blocked in its receive
    // wakes up and finds it set. The join has to come before handler and stop go out of scope, as
    // the thread uses both.
    stop = true;
    OVRA_SendMessageToQueue(kOvraDilThread, "Bench", 0, 0, nullptr);
    dil.join();
    // Seconds per ECU.
    state.counters["per_ecu"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kEcus),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same requests, answers and queues with nothing else.
void BM_Baseline(benchmark::State& state) {
    if (!Ready(state)) {
        return;
    }
    g_baseline = true;
    // Takes the place of the DIL thread as receiver of its queue, so that thread must not be
    // running at the same time.
    McHandle queue = McOpenReceiver(kOvraDilThread);
    if (queue == nullptr) {
        state.SkipWithError("the thread's queue is taken");
        return;
    }
    std::vector<uint8_t> buffer(kDilReceiveBytes);
    char sender[kQelMaxNameLength + 1];
    for (auto _ : state) {
        // All 64 requests and the blob requests go out before the first answer is read, so answers
        // may come in any order and the loop below sorts them by content.
        for (int i = 0; i < kEcus; ++i) {
            const uint32_t id = kFirstEcu + static_cast<uint32_t>(i);
            sendOutboundDiagRequestfromApptoDiag(
                OVRA_BuildOutboundRequest(static_cast<uint8_t>(id & 0xFF), 0x22, 0xD1, 0x00, id));
        }
        OVRA_SendDataBlobRequests();
        int dtcAnswers = 0;
        int blobAnswers = 0;
        // An ECU is done after two round trips. Its answer to 0x22 starts with 0x62 and triggers
        // the 0x19 request, without being counted. The answer to that starts with 0x59 and counts.
        // Whatever else arrives counts as a blob answer, so a round ends at 64 and 4.
        while (dtcAnswers < kEcus || blobAnswers < 4) {
            uint32_t command = 0;
            McReceive(queue, sender, &command, kDilReceiveBytes, buffer.data());
            VSOutboundDiagResponsetoApp a;
            // Copied out, because the byte buffer need not be aligned for the structure.
            std::memcpy(&a, buffer.data(), sizeof(a));
            if (a.ADataBuffer[0] == 0x62 && a.ADataBuffer[1] == 0xD1) {
                sendOutboundDiagRequestfromApptoDiag(OVRA_BuildOutboundRequest(
                    static_cast<uint8_t>(a.AppID & 0xFF), 0x19, 0x02, 0x08, a.AppID));
            } else if (a.ADataBuffer[0] == 0x59) {
                ++dtcAnswers;
            } else {
                ++blobAnswers;
            }
        }
    }
    // Frees the queue name, which the thread in BM_Generation needs next.
    McClose(queue);
    state.counters["per_ecu"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kEcus),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Wall-clock time is used because much of the work happens on other threads, which the CPU time of
// the benchmark's own thread would miss.
BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Generation)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Keeps the medians (or the single runs) for the summary.
class Summary : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median || r.run_type == Run::RT_Iteration) {
                const std::string name = r.run_name.function_name;
                // A median replaces whatever is stored. A single run is stored only as long as no
                // median has been seen for that name, so with repetitions the median wins, and
                // without them the last single run stays.
                if (median || medians_.count(name) == 0 || !sawMedian_[name]) {
                    medians_[name] = r.GetAdjustedRealTime();
                    sawMedian_[name] = sawMedian_[name] || median;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Print() const {
        const auto g = medians_.find("BM_Generation");
        const auto b = medians_.find("BM_Baseline");
        // Both results are needed, and a baseline of zero would break the ratio. A filtered run
        // therefore prints no summary.
        if (g == medians_.end() || b == medians_.end() || b->second <= 0) {
            return;
        }
        // The stored times are in milliseconds, the unit both benchmarks are registered with,
        // hence the factor 1000: 12.8 ms over 64 ECUs are 200 us each.
        std::printf(
            "\nSummary (medians): generation %.2f ms, baseline %.2f ms, ratio %.2f "
            "(target at most 1.5); %.1f us per ECU (%d ECUs)\n",
            g->second, b->second, g->second / b->second, g->second * 1000.0 / kEcus, kEcus);
    }

  private:
    std::map<std::string, double> medians_;
    std::map<std::string, bool> sawMedian_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    summary.Print();
    benchmark::Shutdown();
    return 0;
}
