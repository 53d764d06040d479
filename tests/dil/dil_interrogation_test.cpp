// The ECU interrogation of a generation against scripted ECUs: answers settle
// the ECU they name by their kind, once; every phase and generation ends in
// its time; lengths are clamped; late answers count nowhere; the data-blob
// answers are in before the log is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/kxlog.h"
#include "tests/common/odl_samples.h"
#include "tests/dil/dil_fixture.h"
#include "tests/dil/dil_test_support.h"
#include "tools/sim/peers/diag_service.h"
#include "vehicle_data/dil/dil_log.h"
#include "vehicle_data/dil/dil_messages.h"
#include "vehicle_data/dil/dil_request.h"
#include "vehicle_data/interrogation/ecu_answers.h"

using dil_test::Answer;
using quarv_sim::OutboundDiagPeer;
using namespace std::chrono_literals;

namespace {

std::vector<uint32_t> Dtcs(size_t n, uint32_t seed) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n; ++i) {
        // Dtcs(2, 0x11223344) gives 0x11223344 and 0x12233445. Long lists wrap around in 32 bits,
        // but the step is odd, so no value comes twice and a swapped or lost code shows in a
        // comparison.
        out.push_back(seed + static_cast<uint32_t>(i) * 0x01010101u);
    }
    return out;
}

class DilInterrogation : public dil_test::DilThreadTest {
  protected:
    DilInterrogation() = default;
    explicit DilInterrogation(std::vector<std::string> peers)
        : dil_test::DilThreadTest(std::move(peers)) {}
    // One utility request; its answer (1042) must come.
    void Generate() {
        // A failed ASSERT ends this helper but not the test that called it. The 1042 is recorded
        // without its payload, so callers judge the result by the tree and the log.
        ASSERT_EQ(OVRA_SendDILRequst(2), 0);
        const auto answers = Answers(1);
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_EQ(answers[0].command, OVRA_UTIL_GEN_DIL_RESP);
    }
    // One manager request (source 0); the status of its answer.
    int Status() {
        if (OVRA_SendDILRequst(0) != 0) {
            return -1;
        }
        const auto answers = Answers(1);
        // The second payload byte is the status: the tests expect 1 for a finished generation and
        // 0 for a failed one. A refused request, a missing or second answer, or a payload that
        // isn't two bytes gives -1, which no test takes for either.
        return answers.size() == 1 && answers[0].payload.size() == 2 ? answers[0].payload[1] : -1;
    }
    // One ECU can stand for several nodes of the ODL, so the presence and the codes are checked on
    // each of them.
    void ExpectPresent(uint32_t id, const std::vector<uint32_t>& dtcs) {
        const OdlEcu* e = Ecu(id);
        ASSERT_NE(e, nullptr) << std::hex << id;
        EXPECT_EQ(e->step, OdlEcuStep::kDtcRead) << std::hex << id;
        for (const odl_node* n : e->nodes) {
            EXPECT_EQ(n->available, 1) << std::hex << id;
            EXPECT_EQ(n->dtcs, dtcs) << std::hex << id;
        }
    }
    // Also holds for an ECU that answered its probe but not its DTC read: it ends as absent, with
    // its nodes unavailable again.
    void ExpectAbsent(uint32_t id) {
        const OdlEcu* e = Ecu(id);
        ASSERT_NE(e, nullptr) << std::hex << id;
        EXPECT_EQ(e->step, OdlEcuStep::kAbsent) << std::hex << id;
        for (const odl_node* n : e->nodes) {
            EXPECT_EQ(n->available, 0) << std::hex << id;
            EXPECT_TRUE(n->dtcs.empty()) << std::hex << id;
        }
    }
    // The log and body of the last generation, which a request would reuse.
    static void RemoveLog() {
        ::unlink(kOvraInterrogatorLog);
        ::unlink(kOvraEncodedInterrogatorLog);
    }
    // The answers the ECUs sent since `mark`, those of `appId` only when given.
    std::vector<quarv_sim::SimMessage> EcuAnswers(uint64_t mark, const char* appId = nullptr) {
        // Picks what the outbound service sent to the main thread's queue. The journal compares
        // fields as text, so appId is given as "0x726".
        quarv_sim::MessageMatch m{"USBUPDT_MID",
                                  0xF00Au,
                                  std::string(OutboundDiagPeer::kQueue),
                                  std::nullopt,
                                  quarv_sim::Direction::kSent,
                                  {}};
        if (appId != nullptr) {
            m.fields = {{"appId", appId}};
        }
        return sim_.GetJournal().Matching(m, mark);
    }
    // The outbound requests of the generation, by UDS bytes.
    size_t Sent(const std::string& uds, uint8_t target) {
        // Compares the whole request, so "22D100" does not count a longer one that begins with it.
        // It goes through all requests the peer recorded, with no mark to start from.
        size_t n = 0;
        for (const auto& r : sim_.Peer<quarv_sim::DiagServicePeer>()->OutboundRequests()) {
            std::string hex = quarv_sim::DiagServicePeer::HexBytes(r.data, 0, r.data.size());
            n += hex == uds && r.targetAddress == target ? 1 : 0;
        }
        return n;
    }
};

TEST_F(DilInterrogation, AFastDtcAnswerBeforeASlowAvailabilityAnswerSettlesItsOwnEcu) {
    // 120 is 30 s at the tests' time scale, and the 400 of the generation is 100 s.
    config_.dil_availability_timeout = 120;  // far: the answers, not the time, end the phases
    config_.dil_dtc_timeout = 120;
    config_.dil_generation_timeout = 400;
    CacheOdl(odl_sample::Document({{"HS-CAN", {{"726", 1}, {"727", 1}}}}));
    // The simulator's ECUs are set by target address, here the low byte of the ODL's id: 0x726 is
    // reached at 0x26.
    Ecus()->SetEcu(0x26, OutboundDiagPeer::Present(Dtcs(2, 0x11223344)));
    OutboundDiagPeer::Ecu slow = OutboundDiagPeer::Present(Dtcs(1023, 0x0A000001));
    // While 727 holds back its availability for 300 ms, 726 can finish both of its steps. A
    // handler that took any answer for the phase it is in would credit 726's codes to the wrong
    // ECU or step.
    slow.availabilityDelay = 300ms;
    Ecus()->SetEcu(0x27, slow);
    qel::LogCapture log;
    Generate();
    ExpectPresent(0x726, Dtcs(2, 0x11223344));
    ExpectPresent(0x727, Dtcs(1023, 0x0A000001));
    EXPECT_EQ(dil_test::LogCount(log.Lines(), "did not answer"), 0u);
    // The order the test relies on did happen: 726's DTC answer came before 727's availability.
    const auto sent = EcuAnswers(0);
    ASSERT_GE(sent.size(), 4u);
    // Positions are stored plus one, so 0 means not found. If 727's answer is missing, avail727
    // stays 0 and the last comparison fails as well.
    size_t dtc726 = 0;
    size_t avail727 = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        const std::string data = sent[i].Field("data");
        // In the hex text 5902 begins a DTC answer and 62D1 an availability answer.
        if (sent[i].Field("appId") == "0x726" && data.rfind("5902", 0) == 0) {
            dtc726 = i + 1;
        }
        if (sent[i].Field("appId") == "0x727" && data.rfind("62D1", 0) == 0) {
            avail727 = i + 1;
        }
    }
    ASSERT_NE(dtc726, 0u);
    EXPECT_LT(dtc726, avail727);
}

TEST_F(DilInterrogation, SharedAddressesAndRepeatedAnswersCountEachEcuOnce) {
    config_.dil_availability_timeout = 120;
    config_.dil_dtc_timeout = 120;
    config_.dil_generation_timeout = 400;
    // 726 stands on two networks, so three nodes make two ECUs, and 726 holds two nodes.
    CacheOdl(
        odl_sample::Document({{"HS-CAN", {{"726", 1}, {"727", 1}}}, {"MS-CAN", {{"726", 1}}}}));
    OutboundDiagPeer::Ecu twice = OutboundDiagPeer::Present(Dtcs(2, 0x00AA0008));
    // If each copy counted as another ECU's answer, the repeats of 726 would end the phase before
    // 727 had answered.
    twice.copies = 3;
    Ecus()->SetEcu(0x26, twice);
    OutboundDiagPeer::Ecu slow = OutboundDiagPeer::Present(Dtcs(1, 0x00BB0008));
    slow.availabilityDelay = 200ms;  // the repeats of 726 come while 727 still waits
    slow.copies = 2;
    Ecus()->SetEcu(0x27, slow);
    qel::LogCapture log;
    Generate();
    // Repeats may still be on their way when the 1042 comes, so the checks wait until the
    // simulator has sent them all.
    AnswersSent();
    ASSERT_EQ(handler_->Tree()->EcuCount(), 2);
    ASSERT_EQ(Ecu(0x726)->nodes.size(), 2u);
    ExpectPresent(0x726, Dtcs(2, 0x00AA0008));
    ExpectPresent(0x727, Dtcs(1, 0x00BB0008));
    EXPECT_EQ(Sent("22D100", 0x26), 1u) << "one probe for the address both nodes share";
    EXPECT_EQ(Sent("190208", 0x26), 1u);
    EXPECT_EQ(Sent("190208", 0x27), 1u);
    EXPECT_EQ(dil_test::LogCount(log.Lines(), "did not answer"), 0u);
}

TEST_F(DilInterrogation, ANetworkWithoutNodesEndsAtOnce) {
    config_.dil_availability_timeout = 400;
    config_.dil_dtc_timeout = 400;
    config_.dil_data_blob_timeout = 400;
    config_.dil_generation_timeout = 1600;
    // The network is there but its node list is empty: the request still succeeds, with no ECU in
    // the tree.
    CacheOdl(odl_sample::Document({{"HS-CAN", {}}}));
    Ecus()->SetEcu(OutboundDiagPeer::kUnitAddress, OutboundDiagPeer::UnitItself());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Status(), 1);
    // Far below any of the times (100 s at this scale): nothing was waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(handler_->Tree()->EcuCount(), 0);
}

TEST_F(DilInterrogation, SilentAndAbsentEcusEndTheirPhaseInTime) {
    // Four ways to end: 726 says it is absent, 727 says nothing, 728 stops after its probe, 729
    // answers in full. The phases may take 1, 1 and 0.5 s, and even one after another that stays
    // below the generation's 3 s, so the status is still 1.
    CacheOdl(odl_sample::Document({{"HS-CAN", {{"726", 1}, {"727", 1}, {"728", 1}, {"729", 1}}}}));
    OutboundDiagPeer::Ecu absent;
    absent.presence = OutboundDiagPeer::Ecu::Presence::kAbsent;
    Ecus()->SetEcu(0x26, absent);
    OutboundDiagPeer::Ecu silent;
    silent.presence = OutboundDiagPeer::Ecu::Presence::kSilent;
    Ecus()->SetEcu(0x27, silent);
    OutboundDiagPeer::Ecu mute = OutboundDiagPeer::Present(Dtcs(2, 1));
    mute.dropDtc = true;  // answers the probe, never its DTC read
    Ecus()->SetEcu(0x28, mute);
    Ecus()->SetEcu(0x29, OutboundDiagPeer::Present(Dtcs(2, 7)));
    EXPECT_EQ(Status(), 1);
    ExpectAbsent(0x726);
    ExpectAbsent(0x727);
    ExpectAbsent(0x728);
    ExpectPresent(0x729, Dtcs(2, 7));
}

// Only the HMI is played: the diagnostic services' queues don't exist.
class DilWithoutService : public DilInterrogation {
  protected:
    // Ecus() is null in this fixture, so its tests must not script any ECU.
    DilWithoutService() : DilInterrogation({"HMI_MID"}) {}
};

TEST_F(DilWithoutService, NothingIsAwaitedWhenNoRequestCanBeSent) {
    config_.dil_availability_timeout = 400;
    config_.dil_dtc_timeout = 400;
    config_.dil_data_blob_timeout = 400;
    config_.dil_generation_timeout = 1600;
    CacheOdl(odl_sample::Document({{"HS-CAN", {{"726", 1}}}}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Status(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // An ECU whose probe could not be sent is not counted, so no phase has anything to wait for.
    EXPECT_EQ(handler_->Tree()->EcuCount(), 0);
}

TEST_F(DilInterrogation, TheGenerationsOwnTimeEndsItAsAFailure) {
    // 40 is 10 s and the generation's 2 is 0.5 s, so the generation's limit strikes while the
    // probe is still open.
    config_.dil_availability_timeout = 40;  // longer than the generation may take
    config_.dil_generation_timeout = 2;
    CacheOdl(odl_sample::Document({{"HS-CAN", {{"726", 1}}}}));
    OutboundDiagPeer::Ecu silent;
    silent.presence = OutboundDiagPeer::Ecu::Presence::kSilent;
    Ecus()->SetEcu(0x26, silent);
    EXPECT_EQ(Status(), 0);
    // Three attempts of about 0.5 s stay well within the 30 s that Status waits, and they give one
    // answer between them.
    EXPECT_EQ(handler_->Generations(), 3u) << "the first and two retries";
}

TEST_F(DilInterrogation, LengthsAreClampedBeforeAnyoneReadsThem) {
    CacheOdl(odl_sample::Document({{"HS-CAN", {{"726", 1}, {"727", 1}}}}));
    // Three bytes come before the codes, so 1023 codes make 3 + 1023 * 4 = 4095 data bytes. The
    // claimed 65535 has to be cut to that length, with the last code still read.
    std::vector<uint32_t> full = Dtcs(1023, 0x01000000);
    full.back() = 0xDEADBEEF;  // its bytes lie beyond the first 4095 of the message
    OutboundDiagPeer::Ecu over = OutboundDiagPeer::Present(full);
    over.claimedLength = 65535;
    Ecus()->SetEcu(0x26, over);
    OutboundDiagPeer::Ecu under = OutboundDiagPeer::Present(Dtcs(2, 5));
    // Two bytes don't even cover the three before the first code, so there is no valid answer and
    // the ECU ends as absent.
    under.claimedLength = 2;
    Ecus()->SetEcu(0x27, under);
    EXPECT_EQ(Status(), 1);
    ExpectPresent(0x726, full);
    ExpectAbsent(0x727);
}

TEST_F(DilInterrogation, DtcAnswersOfEveryCountAndAWrongAppIdIsNoAnswer) {
    CacheOdl(odl_sample::Document({{"HS-CAN", {{"726", 1}, {"727", 1}, {"728", 1}, {"729", 1}}}}));
    // An answer without codes is still an answer: the ECU is present with an empty list.
    Ecus()->SetEcu(0x26, OutboundDiagPeer::Present({}));
    Ecus()->SetEcu(0x27, OutboundDiagPeer::Present({0x12345608, 0x00000001}));
    Ecus()->SetEcu(0x28, OutboundDiagPeer::Present(Dtcs(1023, 3)));
    OutboundDiagPeer::Ecu wrong = OutboundDiagPeer::Present(Dtcs(2, 9));
    // The address is right and the low twelve bits of 0x1729 are those of 0x729, so an id compared
    // in part would be accepted wrongly.
    wrong.appId = 0x1729;
    Ecus()->SetEcu(0x29, wrong);
    EXPECT_EQ(Status(), 1);
    ExpectPresent(0x726, {});
    ExpectPresent(0x727, {0x12345608, 0x00000001});
    ExpectPresent(0x728, Dtcs(1023, 3));
    ExpectAbsent(0x729);
}

TEST_F(DilInterrogation, LateAnswersOfAnEarlierGenerationCountNowhere) {
    config_.dil_availability_timeout = 40;
    config_.dil_dtc_timeout = 2;  // 0.5 s
    config_.dil_generation_timeout = 200;
    CacheOdl(odl_sample::Document({{"HS-CAN", {{"726", 1}}}}));
    OutboundDiagPeer::Ecu late = OutboundDiagPeer::Present({0x11111111});
    // The DTC phase gives up after 0.5 s, so this answer arrives about a second after the ECU was
    // settled as absent.
    late.dtcDelay = 1500ms;  // after the DTC phase's time
    Ecus()->SetEcu(0x26, late);
    EXPECT_EQ(Status(), 1);
    ExpectAbsent(0x726);
    // The next request finds no log to reuse.
    RemoveLog();

    // The next generation's own answers come after the late one.
    OutboundDiagPeer::Ecu next = OutboundDiagPeer::Present({0x22222222, 0x33333333});
    // The second request starts soon after the first ends, so the old answer, due 1.5 s after its
    // read, falls into the 3 s in which the same ECU's probe is open. The limit of 40, or 10 s,
    // leaves room for that delay.
    next.availabilityDelay = 3000ms;
    Ecus()->SetEcu(0x26, next);
    // Taken before the request, so that the journal search below starts with what the ECU sends
    // from here on.
    const uint64_t mark = sim_.Mark();
    EXPECT_EQ(Status(), 1);
    ExpectPresent(0x726, {0x22222222, 0x33333333});
    const auto sent = EcuAnswers(mark, "0x726");
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].Field("data").substr(0, 4), "5902") << "the late answer came first";
    // Three bytes are six hex digits, so the first code is the eight digits from position 6.
    EXPECT_EQ(sent[0].Field("data").substr(6, 8), "11111111");
}

TEST_F(DilInterrogation, AnswersWhileIdleChangeNothing) {
    qel::LogCapture log;
    OutboundDiagPeer::Answer a;
    a.appId = 0x726;
    a.data = {0x62, 0xD1, 0x00, 0x01};
    SendToThread("USBUPDT_MID", 435, OutboundDiagPeer::AnswerRecord(a));
    a.data = {0x59, 0x02, 0xFF};
    SendToThread("USBUPDT_MID", 436, OutboundDiagPeer::AnswerRecord(a));
    SendToThread("USBUPDT_MID", 436, std::vector<uint8_t>(4095, 0x59));  // not a whole record
    // Besides showing that no answer comes, this wait gives the thread time to take all three
    // messages before the log is read.
    EXPECT_TRUE(Answers(1, 800ms).empty());
    // The third message is refused for its size before the state is looked at, so two lines are
    // expected, not three.
    EXPECT_EQ(dil_test::LogCount(log.Lines(), "outside a generation"), 2u);
    EXPECT_EQ(dil_test::LogCount(log.Lines(), "Posted the message back"), 0u);
    EXPECT_EQ(g_isEcuporcessComplete, 0);
    EXPECT_FALSE(handler_->Busy());
}

TEST_F(DilInterrogation, TheLogWaitsForTheDataBlobAnswers) {
    CacheOdl(odl_sample::Document({{"HS-CAN", {{"726", 1}}}}));
    Ecus()->SetEcu(0x26, OutboundDiagPeer::Present());
    OutboundDiagPeer::Ecu unit = OutboundDiagPeer::UnitItself();
    // 300 ms is below the 0.5 s allowed for the data-blob answers, so they are late enough to show
    // a log written too early but still in time.
    unit.didDelay = 300ms;
    Ecus()->SetEcu(OutboundDiagPeer::kUnitAddress, unit);
    qel::LogCapture log;
    EXPECT_EQ(Status(), 1);
    const auto lines = log.Lines();
    size_t blobAnswers = 0;
    bool written = false;
    for (const std::string& l : lines) {
        if (l.find("Got OVRA_OB_FWD_DBDID_MESSAGE") != std::string::npos) {
            EXPECT_FALSE(written) << "a data-blob answer after the log";
            ++blobAnswers;
        }
        // Once set, written stays set, so an answer logged anywhere after the success line fails
        // the check above.
        written = written || l.find("Success in creating DIL") != std::string::npos;
    }
    EXPECT_EQ(blobAnswers, 4u);
    EXPECT_TRUE(written);

    // A unit that never answers its DIDs: the log is written once their time is up.
    RemoveLog();
    unit.presence = OutboundDiagPeer::Ecu::Presence::kSilent;
    Ecus()->SetEcu(OutboundDiagPeer::kUnitAddress, unit);
    // A capture of its own keeps the first generation's lines out of the count.
    qel::LogCapture later;
    EXPECT_EQ(Status(), 1);
    EXPECT_EQ(dil_test::LogCount(later.Lines(), "Data blob answers missing in time"), 1u);
}

}  // namespace
