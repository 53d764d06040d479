// quarv's vehicle interrogation under the simulator: every behaviour of the
// vehicle's ECUs against every kind of ODL. Each generation ends within its
// time with the right answer to its requester, and the unit's log tells what
// it found of each ECU.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "tests/common/odl_samples.h"
#include "tests/common/test_files.h"
#include "tests/e2e/dil_e2e_support.h"
#include "tests/e2e/e2e_support.h"
#include "vehicle_data/dil/dil_log.h"

using quarv_sim::OutboundDiagPeer;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCacheOdl = "/fs/images/ovra_cache/Decoded_ODL.xml";
constexpr const char* kSecret = "/fs/rwdata/dil_secret.txt";
constexpr const char* kSecretText = "SECRET-e2e-91c";

struct OdlRow {
    const char* name;
    // An absent file and an empty one are separate cases: an empty string still writes the file.
    std::optional<std::string> text;  // none: no ODL in the cache
    // Must be exact, as the test compares the number of ECUs and each id with the log. Low bytes
    // must differ within a row, because the peer is given an ECU by id & 0xFF.
    std::vector<uint32_t> ecus;       // the ECUs the generation asks
};

std::vector<OdlRow> Odls() {
    using odl_sample::Document;
    // With an ODL that is missing, unusable or too large, the unit is expected to ask only ECU
    // 0x7D0. The "no node" row differs: its document lists no ECU, so none is asked. 0x740 stands
    // in two networks and is expected once.
    const std::vector<uint32_t> reference = {0x7D0};
    return {
        {"reference", std::nullopt, reference},
        {"networks with prefix",
         Document(odl_sample::Spread(3, 2, 0x720), true),
         {0x720, 0x721, 0x722, 0x723, 0x724, 0x725}},
        {"networks without prefix",
         Document(odl_sample::Spread(2, 2, 0x730), false),
         {0x730, 0x731, 0x732, 0x733}},
        {"duplicate Address",
         Document({{"HS-CAN", {{"740", 1}, {"741", 1}}}, {"MS-CAN", {{"740", 1}}}}),
         {0x740, 0x741}},
        {"no node", Document({{"HS-CAN", {}}}), {}},
        {"malformed", odl_sample::Malformed(), reference},
        {"empty", "", reference},
        {"one over capacity", odl_sample::OverCapacity(), reference},
        {"external entity", odl_sample::ExternalEntity(kSecret), reference},
        {"entity bomb", odl_sample::EntityBomb(), reference},
    };
}

// The DTCs an ECU reports when present: none, two or a full answer.
std::vector<uint32_t> DtcsOf(uint32_t id) {
    // 0x720 (1824) gives none, 0x721 gives two and 0x722 gives 1023. 0x7D0 (2000) also leaves
    // remainder 2, so the full-answer case gets its 1023 codes from it.
    const size_t n = id % 3 == 0 ? 0 : id % 3 == 1 ? 2 : 1023;
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n; ++i) {
        // The id fills the upper half and the index, at most 1022, the lower, so no two ECUs share
        // a code.
        out.push_back((id << 16) + static_cast<uint32_t>(i));
    }
    return out;
}

struct Behaviour {
    const char* name;
    // Turns a present ECU (with its DTCs) into the behaviour's.
    std::function<void(uint32_t id, OutboundDiagPeer::Ecu* e)> script;
    // Whether the unit finds it present.
    std::function<bool(uint32_t id)> present;
    bool fullAnswers = false;  // every ECU reports 1023 DTCs
    bool late = false;         // its answers come after the generation
};

bool Always(uint32_t) {
    return true;
}
bool Never(uint32_t) {
    return false;
}

// Each row changes a working ECU and states what the unit must conclude. Losing or delaying an
// answer past its phase makes the ECU absent, as does a wrong AppID or too small a claimed length;
// too large a claim is still accepted with its DTCs. A row's position is its test parameter.
const Behaviour kBehaviours[] = {
    {"present", [](uint32_t, OutboundDiagPeer::Ecu*) {}, Always},
    {"absent",
     [](uint32_t, OutboundDiagPeer::Ecu* e) {
         e->presence = OutboundDiagPeer::Ecu::Presence::kAbsent;
     },
     Never},
    {"silent",
     [](uint32_t, OutboundDiagPeer::Ecu* e) {
         e->presence = OutboundDiagPeer::Ecu::Presence::kSilent;
     },
     Never},
    {"slow",
     [](uint32_t, OutboundDiagPeer::Ecu* e) {
         // Both delays stay far below the 1500 ms of kDilPhase, so the ECU is still found.
         e->availabilityDelay = 150ms;
         e->dtcDelay = 150ms;
     },
     Always},
    {"slow past the time-out",
     [](uint32_t, OutboundDiagPeer::Ecu* e) { e->availabilityDelay = e2e::kDilPhase + 500ms; },
     Never},
    {"reordered",
     [](uint32_t id, OutboundDiagPeer::Ecu* e) {
         if (id % 2 == 1) {
             e->availabilityDelay = 300ms;  // the others' DTC answers come first
         }
     },
     Always},
    {"duplicated", [](uint32_t, OutboundDiagPeer::Ecu* e) { e->copies = 2; }, Always},
    {"dropped",
     [](uint32_t id, OutboundDiagPeer::Ecu* e) {
         // Each ECU loses one of its two answers: even ids availability, odd ids DTC. Either loss
         // makes it absent.
         e->dropAvailability = id % 2 == 0;
         e->dropDtc = id % 2 == 1;
     },
     Never},
    {"oversize", [](uint32_t, OutboundDiagPeer::Ecu* e) { e->claimedLength = 65535; }, Always,
     true},
    {"undersize", [](uint32_t, OutboundDiagPeer::Ecu* e) { e->claimedLength = 2; }, Never},
    {"wrong AppID", [](uint32_t id, OutboundDiagPeer::Ecu* e) { e->appId = id + 0x1000; }, Never},
    {"late after a time-out",
     [](uint32_t, OutboundDiagPeer::Ecu* e) { e->availabilityDelay = e2e::kDilPhase + 1000ms; },
     Never, false, true},
};

class DilTable : public ::testing::TestWithParam<size_t> {};

// One unit serves all the rows, so the peer, the cached ODL and the saved logs are set afresh
// before each request, and the peer must be idle before the next row begins.
TEST_P(DilTable, EveryOdlEndsInTimeWithTheRightAnswer) {
    const Behaviour& b = kBehaviours[GetParam()];
    qel_test::WriteFile(kSecret, kSecretText);
    e2e::DilUnit unit;
    ASSERT_TRUE(unit.Start()) << unit.Sim().Error();
    for (const OdlRow& row : Odls()) {
        SCOPED_TRACE(std::string(b.name) + " / " + row.name);
        OutboundDiagPeer* ecus = unit.Ecus();
        ecus->Reset();
        ecus->SetEcu(OutboundDiagPeer::kUnitAddress, OutboundDiagPeer::UnitItself());
        for (uint32_t id : row.ecus) {
            OutboundDiagPeer::Ecu e =
                id == 0x7D0 ? OutboundDiagPeer::UnitItself() : OutboundDiagPeer::Present();
            // The DTCs are set before the script runs, so the script has the last word.
            e.dtcs = b.fullAnswers ? DtcsOf(0x7D0) : DtcsOf(id);
            b.script(id, &e);
            ecus->SetEcu(static_cast<uint8_t>(id & 0xFF), e);
        }
        // The log of the row before would be reused: each row makes its own.
        std::remove(kOvraInterrogatorLog);
        std::remove(kOvraEncodedInterrogatorLog);
        if (row.text) {
            qel_test::WriteFile(kCacheOdl, *row.text);
        } else {
            std::remove(kCacheOdl);
        }
        const size_t answered = unit.UtilityAnswers();
        // Kept for the late check, which reads on from this row's start, beyond what RequestLog
        // returned.
        const size_t from = unit.LogSize();
        const auto log = unit.RequestLog(e2e::kWait);
        ASSERT_TRUE(log) << "the generation did not end";
        EXPECT_EQ(unit.UtilityAnswers(), answered + 1);
        EXPECT_EQ(e2e::CountOf(*log, "Sending response status 1 to 2"), 1u);
        const auto ms = e2e::GenerationMs(*log);
        ASSERT_TRUE(ms);
        EXPECT_LE(*ms, e2e::kDilGeneration.count());
        const auto found = e2e::EcusFound(*log);
        // Comparing the sizes first makes an ECU that the row doesn't list fail too.
        ASSERT_EQ(found.size(), row.ecus.size());
        for (uint32_t id : row.ecus) {
            SCOPED_TRACE(std::to_string(id));
            ASSERT_EQ(found.count(id), 1u);
            const bool present = b.present(id);
            EXPECT_EQ(found.at(id).state, present ? "present" : "absent");
            const size_t dtcs = b.fullAnswers ? 1023 : DtcsOf(id).size();
            // An absent ECU must show no DTCs even when the peer holds some for it.
            EXPECT_EQ(found.at(id).dtcs, present ? dtcs : 0u);
        }
        EXPECT_EQ(e2e::CountOf(*log, kSecretText), 0u);
        // Nothing of this row may reach the next one.
        ASSERT_TRUE(ecus->WaitIdle(e2e::kWait));
        // With no ECU in the row there is no late answer to wait for.
        if (b.late && !row.ecus.empty()) {
            // The unit takes the late answers while idle and does nothing with them.
            std::string after;
            const auto until = std::chrono::steady_clock::now() + e2e::kWait;
            while (e2e::CountOf(after, "outside a generation") < row.ecus.size() &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(50ms);
                after = unit.LogSince(from);
            }
            EXPECT_EQ(e2e::CountOf(after, "outside a generation"), row.ecus.size());
            EXPECT_EQ(e2e::CountOf(after, "Posted the message back"), 1u);
            // The late answers must not cause another reply to the requester.
            EXPECT_EQ(unit.UtilityAnswers(), answered + 1);
        }
    }
    EXPECT_TRUE(unit.Sim().UnitRunning());
}

// The range follows the table's size, so a new row becomes a test without a change here.
INSTANTIATE_TEST_SUITE_P(Behaviours, DilTable,
                         ::testing::Range<size_t>(0, sizeof(kBehaviours) / sizeof(kBehaviours[0])),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = kBehaviours[info.param].name;
                             for (char& c : name) {
                                 // gtest allows only letters, digits and underscores here, so
                                 // "wrong AppID" becomes wrong_AppID; names must stay distinct
                                 // after this. The cast is needed because isalnum is undefined for
                                 // negative values other than EOF.
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
