// A power cut while a vehicle log is written: the unit's process is cut right
// after each durable step of one generation in turn (the platform's step
// counter). Whatever the cut leaves in the cache is either no log or a whole
// one, and a body only beside the log it encodes; the next start makes a
// sound log and body again for the next request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/power_cut_matrix_support.h"
#include "tests/vehicle_log/log_check_support.h"
#include "tests/vehicle_log/upload_check_support.h"
#include "tests/vehicle_log/vehicle_log_support.h"
#include "tools/sim/peers/outbound_diag_service.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/peers/utility.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;

namespace {

constexpr const char* kLog = "/fs/images/ovra_cache/Interrogator_Log.xml";
constexpr const char* kBody = "/fs/images/ovra_cache/Encoded_Interrogator_Log.xml";
// Under the power-cut harness's folder, which no snapshot of the unit holds.
const std::string kDir = std::string(power_cut::kHarnessDir) + "/vehicle_log";
const std::string kSteps = kDir + "/steps";
const std::string kCrash = kDir + "/crash";
constexpr auto kLogWait = std::chrono::seconds(60);

// The unit's start: the crash point in the crash file, once (the start after
// the cut runs uncut).
constexpr const char* kStartScript = R"(if [ -f "$1" ]; then
  export QEL_CRASH_AT=$(cat "$1"); rm -f "$1"
fi
shift
exec "$@"
)";

ScenarioOptions Options() {
    ScenarioOptions o;
    o.unitCommand = {"/bin/sh", "-c",   kStartScript,
                     "sh",      kCrash, e2e::ProgramPath(e2e::Unit::kQuarv)};
    o.unitEnvironment = {"QEL_LOG_ZONES=0xE0000000", "QEL_TIME_SCALE=0.05",
                         "QEL_STEP_LOG=" + kSteps};
    return o;
}

size_t StepCount() {
    std::ifstream in(kSteps);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
    }
    return n;
}

// The step count once no step came for a while: the unit is at rest.
size_t StepsAtRest() {
    size_t last = StepCount();
    for (int quiet = 0; quiet < 5;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = StepCount();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

class VehicleLogPowerCut : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(vlog_test::WriteProvisioning());
        ASSERT_TRUE(cert_.Ok());
        schema_ = vlog_test::WriteSnapshotSchema(dir_);
        ASSERT_EQ(qel_test::Run({"mkdir", "-p", kDir}), 0);
        std::string error;
        ASSERT_TRUE(snapshot_.Take(&error)) << error;
    }
    // Starts the unit from the snapshot, until it rests after its wake-up.
    size_t StartAtRest(Scenario& sim) {
        std::string error;
        EXPECT_TRUE(snapshot_.Restore(&error)) << error;
        ::unlink(kSteps.c_str());
        const size_t logFrom = sim.UnitLog().size();
        EXPECT_TRUE(sim.Start()) << sim.Error();
        EXPECT_TRUE(sim.WaitFor(Received(PowerManagerPeer::kQueue, 0xF301), e2e::kWait));
        EXPECT_TRUE(e2e::DilThreadListens(sim, logFrom));
        sim.Peer<OutboundDiagPeer>()->SetEcu(OutboundDiagPeer::kUnitAddress,
                                             OutboundDiagPeer::UnitItself());
        return StepsAtRest();
    }
    static bool RequestLog(Scenario& sim) {
        PeerContext ctx = sim.Context(UtilityPeer::kQueue);
        return sim.Peer<UtilityPeer>()->RequestLog(ctx);
    }
    static bool LogDone(Scenario& sim, uint64_t mark) {
        return sim.WaitFor(Received(UtilityPeer::kQueue, UtilityPeer::kLogDone), kLogWait, mark)
            .has_value();
    }
    // What a cut may leave: no log or a whole one; a body only with its log.
    void ExpectNoHalfFile(const std::string& where) {
        SCOPED_TRACE(where);
        const bool log = qel_test::Exists(kLog);
        const bool body = qel_test::Exists(kBody);
        EXPECT_TRUE(log || !body) << "a body without its log";
        if (body) {
            vlog_test::ExpectSoundLogAndBody(kLog, kBody, schema_);
        } else if (log) {
            std::string err;
            EXPECT_EQ(vlog_test::Xmllint(kLog, schema_, &err), 0) << err;
        }
    }

    qel_test::TempDir dir_;
    std::string schema_;
    vlog_test::ModuleCertificate cert_;
    power_cut::UnitSnapshot snapshot_{kDir + "/snapshot"};
};

TEST_F(VehicleLogPowerCut, ACutAtAnyStepLeavesNoHalfLogToPost) {
    size_t before = 0;
    size_t after = 0;
    {
        Scenario sim(Options());
        before = StartAtRest(sim);
        const uint64_t mark = sim.Mark();
        ASSERT_TRUE(RequestLog(sim));
        ASSERT_TRUE(LogDone(sim, mark));
        after = StepsAtRest();
        std::ifstream in(kSteps);
        std::string line;
        for (size_t n = 1; std::getline(in, line); ++n) {
            if (n > before) {
                std::printf("generation step %s\n", line.c_str());
            }
        }
        ExpectNoHalfFile("uncut");
        ASSERT_TRUE(qel_test::Exists(kBody));
    }
    ASSERT_GT(after, before);
    int cutInGeneration = 0;
    for (size_t k = before + 1; k <= after; ++k) {
        const std::string where = "cut after step " + std::to_string(k);
        Scenario sim(Options());
        qel_test::WriteFile(kCrash, std::to_string(k) + "\n");
        StartAtRest(sim);
        const uint64_t mark = sim.Mark();
        if (!sim.UnitRunning()) {
            ::unlink(kCrash.c_str());
            continue;  // the start took another step more: this point fell before the request
        }
        ASSERT_TRUE(RequestLog(sim)) << where;
        ASSERT_TRUE(sim.WaitFor(Event("unit ended"), kLogWait, mark)) << where;
        // The end is recorded just before the run counts as over.
        for (int i = 0; i < 500 && sim.UnitRunning(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ++cutInGeneration;
        ExpectNoHalfFile(where);

        // The next start serves the next request with a sound log and body.
        const size_t logFrom = sim.UnitLog().size();
        ASSERT_TRUE(sim.Restart()) << where << ": " << sim.Error();
        ASSERT_TRUE(e2e::DilThreadListens(sim, logFrom)) << where;
        const uint64_t again = sim.Mark();
        ASSERT_TRUE(RequestLog(sim));
        ASSERT_TRUE(LogDone(sim, again)) << where;
        ExpectNoHalfFile(where + ", then a new request");
        EXPECT_TRUE(qel_test::Exists(kBody)) << where;
    }
    // Most points lie within the generation.
    EXPECT_GE(cutInGeneration, static_cast<int>(after - before) - 1);
}

}  // namespace
