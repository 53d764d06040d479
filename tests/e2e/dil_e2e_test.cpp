// quarv's DIL requests under the simulator: the unit's own requesters reach
// the DIL request thread and are answered once; a failed log is tried three
// times; a held queue is tried again after pauses; and no ODL makes the unit
// read a file it names.
#include <gtest/gtest.h>

#include <filesystem>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/mc_queue.h"
#include "platform/unit_control.h"
#include "tests/common/odl_samples.h"
#include "tests/common/test_files.h"
#include "tests/e2e/dil_e2e_support.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/peers/utility.h"

using quarv_sim::OutboundDiagPeer;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCacheOdl = "/fs/images/ovra_cache/Decoded_ODL.xml";

// Waits until the unit's log holds `text` `count` times.
bool LogHolds(e2e::DilUnit& unit, const std::string& text, size_t count) {
    const auto until = std::chrono::steady_clock::now() + e2e::kWait;
    while (std::chrono::steady_clock::now() < until) {
        // The whole log is read again on each pass, and more than `count` matches also pass; an
        // exact number needs a separate check once the log has settled.
        if (e2e::CountOf(unit.LogSince(0), text) >= count) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Lines of the DIL thread's own loop: other threads log the same queue texts.
size_t DilLoopLines(const std::string& log, const std::string& text) {
    size_t n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("OVRA_RunDilThread") != std::string::npos &&
            line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

bool DilLoopLogHolds(e2e::DilUnit& unit, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + e2e::kWait;
    while (std::chrono::steady_clock::now() < until) {
        if (DilLoopLines(unit.LogSince(0), text) > 0) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Three requesters ask around one slow interrogation, and each must get a single successful
// answer. The ODL and the ECUs are set before the first request, since the trigger's generation
// may need them at once.
TEST(DilUnit, TheTriggerTheUserAndTheUtilityModuleAreAnsweredOnce) {
    e2e::DilUnit unit;
    ASSERT_TRUE(unit.Start()) << unit.Sim().Error();
    qel_test::WriteFile(kCacheOdl, odl_sample::Document({{"HS-CAN", {{"726", 1}}}}));
    OutboundDiagPeer::Ecu slow = OutboundDiagPeer::Present({0x12345608});
    slow.availabilityDelay = 400ms;  // the requests come while the generation runs
    // The peer takes the low byte of the ECU's id, so 0x726 is set as 0x26.
    unit.Ecus()->SetEcu(0x26, slow);
    unit.Ecus()->SetEcu(OutboundDiagPeer::kUnitAddress, OutboundDiagPeer::UnitItself());
    quarv_sim::Scenario& sim = unit.Sim();
    auto* hmi = sim.Peer<quarv_sim::HmiPeer>();
    auto* pm = sim.Peer<quarv_sim::PowerManagerPeer>();
    quarv_sim::PeerContext hmiCtx = sim.Context(quarv_sim::HmiPeer::kQueue);
    quarv_sim::PeerContext pmCtx = sim.Context(quarv_sim::PowerManagerPeer::kQueue);
    // Automatic updates on, then an ignition cycle: the trigger asks (source 0).
    ASSERT_TRUE(hmi->Request(hmiCtx, 210));
    ASSERT_TRUE(pm->SendIgnitionCount(pmCtx, 7));
    // Waiting for each send before making the next request fixes the order of the sources.
    ASSERT_TRUE(LogHolds(unit, "Message Sent: DIL request to DIL thread from source 0", 1));
    // The user's choice (source 1) and the utility module (source 2).
    ASSERT_TRUE(hmi->Request(hmiCtx, 34048));
    ASSERT_TRUE(LogHolds(unit, "Message Sent: DIL request to DIL thread from source 1", 1));
    const uint64_t mark = sim.Mark();
    auto* util = sim.Peer<quarv_sim::UtilityPeer>();
    quarv_sim::PeerContext utilCtx = sim.Context(quarv_sim::UtilityPeer::kQueue);
    ASSERT_TRUE(util->RequestLog(utilCtx));
    ASSERT_TRUE(sim.WaitFor(quarv_sim::Received("UTIL_MID", 4), e2e::kWait, mark));
    // The wait above covers only the utility module's answer; those to sources 0 and 1 are
    // followed in the log.
    for (int source : {0, 1}) {
        ASSERT_TRUE(LogHolds(unit, "Sending response status 1 to " + std::to_string(source), 1));
    }
    std::this_thread::sleep_for(500ms);  // nothing more may come
    const std::string log = unit.LogSince(0);
    for (int source : {0, 1, 2}) {
        SCOPED_TRACE(source);
        // LogHolds accepts one or more, so this exact count is what catches a second answer.
        EXPECT_EQ(e2e::CountOf(log, "Sending response status 1 to " + std::to_string(source)), 1u);
    }
    // Source 2 is left out because its answer is counted at the utility peer below.
    for (int source : {0, 1}) {
        EXPECT_EQ(e2e::CountOf(log,
                               "Message Sent: DIL response from OvraDILReqHandlerThread to "
                               "OvraMgrThread [ID 1b2] to source " +
                                   std::to_string(source)),
                  1u);
    }
    EXPECT_EQ(util->Answers().size(), 1u);
    EXPECT_EQ(e2e::CountOf(log, "Sending response status 0"), 0u);
}

// Saving fails on each try, so the unit must give up after the third and still answer the
// requester, with a failure.
TEST(DilUnit, AFailedLogIsTriedThreeTimes) {
    e2e::DilUnit unit;
    ASSERT_TRUE(unit.Start()) << unit.Sim().Error();
    unit.Ecus()->SetEcu(OutboundDiagPeer::kUnitAddress, OutboundDiagPeer::UnitItself());
    // The log can't be saved: a folder stands where its temporary file goes.
    std::error_code ec;
    // The inner folder keeps the blocking one from being empty, so a plain remove can't clear it
    // away either.
    std::filesystem::create_directories("/fs/images/ovra_cache/Interrogator_Log.xml.tmp/held", ec);
    ASSERT_FALSE(ec) << ec.message();
    const auto log = unit.RequestLog(e2e::kWait);
    ASSERT_TRUE(log);
    // Three starts in all, with one numbered 3, rule out both an early end and a fourth try.
    EXPECT_EQ(e2e::CountOf(*log, "starts"), 3u);
    EXPECT_EQ(e2e::CountOf(*log, "DIL generation 3 starts"), 1u);
    // Failure is reported once for the request, not once for each try.
    EXPECT_EQ(e2e::CountOf(*log, "Sending response status 0 to 2"), 1u);
    ASSERT_EQ(unit.UtilityAnswers(), 1u);
    EXPECT_FALSE(unit.Sim().Peer<quarv_sim::UtilityPeer>()->Answers()[0].present);
}

TEST(DilUnit, AHeldQueueIsTriedAgainAfterPauses) {
    // Opened before the unit starts, so the name is already taken when the DIL thread first tries
    // to create its own receiver.
    McHandle held = McOpenReceiver("OvraDILReqHandlerThread");
    ASSERT_NE(held, nullptr);
    e2e::DilUnit unit;
    ASSERT_TRUE(unit.Start()) << unit.Sim().Error();
    std::this_thread::sleep_for(2s);
    // At scale 0.1 the pauses run 1, 2, 4 up to 64 ms, 127 ms together, and then 100 ms each:
    // about 26 tries in two seconds. The upper limit catches a loop that doesn't pause, the lower
    // one a thread that gave up.
    const size_t tries = DilLoopLines(unit.LogSince(0), "Error: Creating receiving handle");
    // Pauses from 10 ms doubling to 1 s at the unit's time scale: a few dozen in two seconds.
    EXPECT_GE(tries, 2u);
    EXPECT_LE(tries, 60u);
    ASSERT_EQ(McClose(held), QEL_STATUS_SUCCESS);
    // The thread can take requests only once it holds the queue, so the request below waits for
    // this line.
    ASSERT_TRUE(DilLoopLogHolds(unit, "Success: Creating receiving handle"));
    unit.Ecus()->SetEcu(OutboundDiagPeer::kUnitAddress, OutboundDiagPeer::UnitItself());
    const auto log = unit.RequestLog(e2e::kWait);
    ASSERT_TRUE(log);
    EXPECT_EQ(e2e::CountOf(*log, "Sending response status 1 to 2"), 1u);
}

TEST(DilUnit, NoOdlMakesTheUnitReadAFileItNames) {
    const std::string secret = "/fs/rwdata/dil_trace_secret.txt";
    qel_test::WriteFile(secret, "SECRET");
    const std::string trace = "/tmp/dil_odl_trace.txt";
    // With -f, strace follows the unit's threads and children. It records calls that take a file
    // name, and connect, so opening the named file or a connection leaves a line. Leak detection
    // is off because LeakSanitizer doesn't work under ptrace, which strace uses.
    e2e::DilUnit unit({"/usr/bin/strace", "-f", "-e", "trace=%file,connect", "-o", trace},
                      {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"});
    ASSERT_TRUE(unit.Start()) << unit.Sim().Error();
    unit.Ecus()->SetEcu(OutboundDiagPeer::kUnitAddress, OutboundDiagPeer::UnitItself());
    // The ODLs point outside themselves in different ways, among them an external DTD by file and
    // by http, and an XInclude of the secret's text.
    const std::string odls[] = {
        odl_sample::ExternalEntity(secret),
        "<?xml version=\"1.0\"?><!DOCTYPE OTAOptimizedDIDList SYSTEM \"file://" + secret +
            "\"><OTAOptimizedDIDList/>",
        "<?xml version=\"1.0\"?><!DOCTYPE OTAOptimizedDIDList SYSTEM \"http://127.0.0.1:9/x.dtd\">"
        "<OTAOptimizedDIDList/>",
        "<?xml version=\"1.0\"?><OTAOptimizedDIDList xmlns:xi=\"http://www.w3.org/2001/XInclude\">"
        "<xi:include href=\"file://" +
            secret + "\" parse=\"text\"/></OTAOptimizedDIDList>",
        odl_sample::EntityBomb(),
    };
    for (const std::string& odl : odls) {
        qel_test::WriteFile(kCacheOdl, odl);
        const auto log = unit.RequestLog(e2e::kWait);
        ASSERT_TRUE(log);
        EXPECT_EQ(e2e::CountOf(*log, "Sending response status 1 to 2"), 1u);
    }
    // The tracer writes each call as it completes.
    const std::string traced = qel_test::ReadFile(trace);
    // An empty trace would pass both checks below, so this first proves that file calls were
    // recorded.
    ASSERT_NE(traced.find("Decoded_ODL.xml"), std::string::npos) << "the trace shows the reads";
    EXPECT_EQ(traced.find(secret), std::string::npos);
    EXPECT_EQ(traced.find("AF_INET"), std::string::npos);
}

}  // namespace
