// A phone-link download that the user pauses and the phone leaves, under the
// simulator: the user switches automatic updates off in the middle of a
// package and on again; the unit asks the phone to pause (162), the phone's
// answer (163) or the pause timer (38917) ends the download (1830), and the
// download goes on from the bytes in the cache. The phone going away mid-package
// (1802, 1831) ends the download too, and its next registration goes on from the
// cache. Each ends as the uninterrupted update.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/phone_update_support.h"
#include "tests/e2e/usb_update_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"

using namespace quarv_sim;
using namespace phone_e2e;
using e2e::Count;
using e2e::kUpdateWait;
using e2e::kWait;

namespace {

constexpr uint32_t kChunk = 4096;
constexpr uint32_t kAutoUpdateOn = HmiPeer::kAutoUpdateOnReq;
constexpr uint32_t kAutoUpdateOff = HmiPeer::kAutoUpdateOffReq;
constexpr uint32_t kAutoUpdateOnAck = 214;
constexpr uint32_t kAutoUpdateOffAck = 215;
// The unit's time scale of these tests (Options).
constexpr double kTimeScale = 0.05;

class PhoneDownloadE2E : public ::testing::Test {
  protected:
    PhoneDownloadE2E() : sim_(Options()) {}
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(PrepareVehicleLog(&why)) << why;
        SetPauseTimeout(kPauseTimeout);
        cloud_ = std::make_unique<quarv_cloud::FakeCloud>();
        ASSERT_TRUE(release_.Make(factory_, *cloud_, &why)) << why;
        release_.Script(*cloud_);
        ASSERT_TRUE(StartUnit(sim_, &why)) << why;
        // The download goes on after a pause only while automatic updates are on.
        ASSERT_TRUE(Hmi(kAutoUpdateOn, kAutoUpdateOnAck));
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& m : sim_.GetJournal().All()) {
                std::printf("%s\n", m.Describe().c_str());
            }
            std::printf("%s\n", sim_.UnitLog().c_str());
        }
    }
    // A request of the user, and the unit's acknowledgement.
    bool Hmi(uint32_t request, uint32_t ack) {
        const uint64_t mark = sim_.Mark();
        PeerContext hmi = sim_.Context(HmiPeer::kQueue);
        return sim_.Peer<HmiPeer>()->Request(hmi, request) &&
               sim_.WaitFor(Received(HmiPeer::kQueue, ack), kWait, mark).has_value();
    }
    TethraServicePeer* Phone() { return sim_.Peer<TethraServicePeer>(); }
    PeerContext PhoneContext() { return sim_.Context(TethraServicePeer::kQueue); }
    // Starts the update with the phone set up so, and waits for the `held`-th chunk.
    void StartUpdate(const TethraServicePeer::Settings& s, size_t chunks) {
        std::string why;
        ASSERT_TRUE(ConnectPhone(sim_, s, sim_.UnitLog().size(), &why)) << why;
        ASSERT_TRUE(AskForUpdate(sim_));
        ASSERT_TRUE(WaitForChunks(sim_, chunks)) << "the phone did not reach chunk " << chunks;
    }
    // The user switches automatic updates off, and on again once the unit asked
    // the phone to pause.
    void PauseByTheUser() {
        const uint64_t mark = sim_.Mark();
        ASSERT_TRUE(Hmi(kAutoUpdateOff, kAutoUpdateOffAck));
        ASSERT_TRUE(sim_.WaitFor(Received(TethraServicePeer::kQueue, TethraServicePeer::kPauseReq),
                                 kWait, mark))
            << "no pause request";
        ASSERT_TRUE(Hmi(kAutoUpdateOn, kAutoUpdateOnAck));
    }
    // Waits for the reboot the update ends with and the unit's next start.
    void WaitForTheNewSoftware(uint64_t mark) {
        const auto reboot =
            sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                         kUpdateWait, mark);
        ASSERT_TRUE(reboot) << "no reboot request";
        log_ = sim_.UnitLog();
        ASSERT_TRUE(sim_.WaitFor(Event("reboot"), kWait, reboot->seq));
        ASSERT_TRUE(
            sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete),
                         kWait, reboot->seq));
        ExpectNewSoftware(release_);
    }
    // The bytes of `package` the phone reported before its `n`-th request.
    uint64_t ReportedBefore(const std::string& package, size_t chunks) {
        uint64_t bytes = 0;
        const auto all = Phone()->Chunks();
        for (size_t i = 0; i < chunks && i < all.size(); ++i) {
            bytes += all[i].name == package ? all[i].bytes : 0;
        }
        return bytes;
    }
    // The number (from 1) of the second chunk of package `i`: within it.
    size_t SecondChunkOf(size_t i) {
        size_t n = 1;
        for (size_t j = 0; j < i; ++j) {
            n += (release_.ArchiveBytes(release_.Packages()[j]) + kChunk - 1) / kChunk;
        }
        return n + 1;
    }
    // Every package request, the one going on from the cache among them.
    std::vector<TethraServicePeer::Request> Requests() { return Phone()->Requests(); }
    std::vector<SimMessage> PauseRequests() {
        return sim_.GetJournal().Matching(
            Received(TethraServicePeer::kQueue, TethraServicePeer::kPauseReq));
    }

    static constexpr int kPauseTimeout = 40;  // 2 s at the time scale
    e2e::StickFactory factory_;
    std::unique_ptr<quarv_cloud::FakeCloud> cloud_;
    CloudRelease release_{"310", ThreePackages()};
    Scenario sim_;
    std::string log_;  // the unit's log at the reboot request
};

const std::string kPausedPackage = "pkg_gracenotes.tar.gz";

void ExpectGoesOnFromTheCache(const TethraServicePeer::Request& r, uint64_t bytes, uint64_t total) {
    EXPECT_EQ(r.offset, bytes) << "the bytes the cache held";
    EXPECT_EQ(r.total, total);
    EXPECT_LE(r.remaining, total - bytes + kChunk);
}

TEST_F(PhoneDownloadE2E, ThePhonesPauseEndsTheDownloadWhichGoesOnFromTheCache) {
    const size_t kPausedAt = SecondChunkOf(1);
    TethraServicePeer::Settings s = PhoneSettings(*cloud_, kChunk);
    s.pauseAnswer = TethraServicePeer::PauseAnswer::kHeld;
    s.holdAfterChunk = kPausedAt;
    const uint64_t mark = sim_.Mark();
    StartUpdate(s, kPausedAt);
    PauseByTheUser();
    // The download that goes on stops once more, until the time-out the phone's
    // answer disarmed would have come.
    s.holdAfterChunk = kPausedAt + 2;
    Phone()->Configure(s);
    PeerContext phone = PhoneContext();
    ASSERT_TRUE(Phone()->AnswerPause(phone, true));
    ASSERT_TRUE(WaitForChunks(sim_, kPausedAt + 2));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<int>(kPauseTimeout * kTimeScale * 1000 * 1.5)));
    std::string log = sim_.UnitLog();
    EXPECT_EQ(Count(log, "timeout reached"), 0u) << "the time-out came after the phone's answer";
    Phone()->Release();
    WaitForTheNewSoftware(mark);
    if (HasFatalFailure()) {
        return;
    }
    log = log_;
    EXPECT_EQ(Count(log, "Got Positive response for Tethra Pause"), 1u);
    EXPECT_EQ(Count(log, "SWHOOK:: KEPA download pause answered, time-out disarmed"), 1u);
    EXPECT_EQ(Count(log, "Sending msg (1830) from USBUPDT_MID to queue InstallThread"), 1u);
    EXPECT_EQ(Count(log, "SWHOOK:: Status of TimerReachedPause [KEPA] = 0"), 1u);
    EXPECT_EQ(Count(log, "Sending 1805 with error 30 in phase 1"), 1u);
    EXPECT_EQ(Count(log, "timeout reached"), 0u);
    const auto pauses = PauseRequests();
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_TRUE(pauses[0].sizeOk);
    EXPECT_EQ(pauses[0].Field("app"), std::to_string(kAppId));
    EXPECT_EQ(pauses[0].Field("byte"), "0");
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 4u) << "one request per package and one to go on";
    ExpectGoesOnFromTheCache(requests[2], ReportedBefore(kPausedPackage, kPausedAt),
                             release_.ArchiveBytes(release_.Packages()[1]));
}

// The phone does not answer: the pause timer ends the download, twice in one
// run; the timer is made once and armed again for the second pause.
TEST_F(PhoneDownloadE2E, TheTimerEndsAPauseThePhoneDoesNotAnswer) {
    const size_t kPausedAt = SecondChunkOf(1);
    const size_t kPausedAgainAt = SecondChunkOf(2);
    TethraServicePeer::Settings s = PhoneSettings(*cloud_, kChunk);
    s.pauseAnswer = TethraServicePeer::PauseAnswer::kSilent;
    s.holdAfterChunk = kPausedAt;
    const uint64_t mark = sim_.Mark();
    StartUpdate(s, kPausedAt);
    // The download that goes on is paused once more, in the map package.
    s.holdAfterChunk = kPausedAgainAt;
    Phone()->Configure(s);
    PauseByTheUser();
    ASSERT_TRUE(WaitForChunks(sim_, kPausedAgainAt));
    PauseByTheUser();
    WaitForTheNewSoftware(mark);
    if (HasFatalFailure()) {
        return;
    }
    const std::string& log = log_;
    EXPECT_EQ(Count(log, "SWHOOK:: KEPA download pause request timer created"), 1u);
    EXPECT_EQ(Count(log, "SWHOOK:: KEPA download pause request timer started & timer expires @ " +
                             std::to_string(kPauseTimeout) + " Sec"),
              2u);
    EXPECT_EQ(Count(log, "SWHOOK:: KEPA download pause request timer: timeout reached"), 2u);
    EXPECT_EQ(Count(log, "SWHOOK:: Status of TimerReachedPause [KEPA] = 1"), 2u);
    EXPECT_EQ(Count(log, "Sending 1805 with error 30 in phase 1"), 2u);
    EXPECT_EQ(Count(log, "Got Positive response for Tethra Pause"), 0u);
    EXPECT_EQ(PauseRequests().size(), 2u);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 5u) << "one request per package and one after each pause";
    ExpectGoesOnFromTheCache(requests[2], ReportedBefore(kPausedPackage, kPausedAt),
                             release_.ArchiveBytes(release_.Packages()[1]));
    ExpectGoesOnFromTheCache(requests[4], ReportedBefore("pkg_map.tar.gz", kPausedAgainAt),
                             release_.ArchiveBytes(release_.Packages()[2]));
}

// The phone goes away in the middle of a package: the manager hears of it, the
// download ends without a pause; the next registration goes on from the cache.
TEST_F(PhoneDownloadE2E, ThePhoneGoesAwayAndItsNextRegistrationGoesOnFromTheCache) {
    const size_t kPausedAt = SecondChunkOf(1);
    TethraServicePeer::Settings s = PhoneSettings(*cloud_, kChunk);
    s.unregisterAfterChunk = kPausedAt;
    const uint64_t mark = sim_.Mark();
    const size_t from = sim_.UnitLog().size();
    StartUpdate(s, kPausedAt);
    ASSERT_NE(e2e::WaitForLog(sim_, "Sending 1805 with error 16 in phase 1", from),
              std::string::npos);
    // With no medium left the manager ends the download in its error state.
    ASSERT_NE(e2e::WaitForLog(sim_, "qelOnEntry of sIdle +", from), std::string::npos);
    s.unregisterAfterChunk = 0;
    std::string why;
    ASSERT_TRUE(ConnectPhone(sim_, s, sim_.UnitLog().size(), &why)) << why;
    WaitForTheNewSoftware(mark);
    if (HasFatalFailure()) {
        return;
    }
    // 1831 is logged after its send: the install thread may answer first.
    EXPECT_TRUE(e2e::LogInOrder(log_.substr(from),
                                {"SWHOOK:: Tethra application 7 unregistered",
                                 "Sending msg (1802) from USBUPDT_MID to queue OvraMgrThread",
                                 "Sending 1805 with error 16 in phase 1"}));
    EXPECT_EQ(
        Count(log_.substr(from), "Sending msg (1831) from USBUPDT_MID to queue InstallThread"), 1u);
    EXPECT_TRUE(PauseRequests().empty());
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 4u);
    ExpectGoesOnFromTheCache(requests[2], ReportedBefore(kPausedPackage, kPausedAt),
                             release_.ArchiveBytes(release_.Packages()[1]));
}

}  // namespace
