// A phone-link update of quarv under the simulator, from the phone
// application's registration to the new software: the unit hands its vehicle
// log to the phone, which carries it to the fake cloud and brings back the
// cloud's reply with a manifest; the unit asks the phone for each package, which
// the phone fetches from the cloud in chunks into the cache; the packages are
// validated and installed, the partitions toggled, and after the reboot the new
// software runs, is recorded, and its vehicle log goes to the cloud again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/util/ovra_cache_paths.h"
#include "platform/mmcfg.h"
#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/phone_update_support.h"
#include "tests/e2e/usb_update_support.h"
#include "tests/vehicle_log/upload_check_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"

using namespace quarv_sim;
using namespace phone_e2e;
using e2e::kUpdateWait;
using e2e::kWait;

namespace {

constexpr uint32_t kChunk = 8192;

class PhoneUpdateE2E : public ::testing::Test {
  protected:
    PhoneUpdateE2E() : sim_(Options()) {}
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(PrepareVehicleLog(&why)) << why;
        cloud_ = std::make_unique<quarv_cloud::FakeCloud>();
        ASSERT_TRUE(release_.Make(factory_, *cloud_, &why)) << why;
        release_.Script(*cloud_);
        ASSERT_TRUE(StartUnit(sim_, &why)) << why;
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& m : sim_.GetJournal().All()) {
                std::printf("%s\n", m.Describe().c_str());
            }
            std::printf("%s\n", sim_.UnitLog().c_str());
        }
    }
    TethraServicePeer* Phone() { return sim_.Peer<TethraServicePeer>(); }
    std::vector<SimMessage> Sent(uint32_t command, uint64_t mark = 0) {
        MessageMatch m;
        m.direction = Direction::kSent;
        m.command = command;
        m.queue = kUnitQueue;
        std::vector<SimMessage> out;
        for (const SimMessage& s : sim_.GetJournal().Matching(m, mark)) {
            if (s.source == TethraServicePeer::kQueue) {
                out.push_back(s);
            }
        }
        return out;
    }
    std::vector<SimMessage> Got(uint32_t command, uint64_t mark = 0) {
        return sim_.GetJournal().Matching(Received(TethraServicePeer::kQueue, command), mark);
    }

    e2e::StickFactory factory_;
    std::unique_ptr<quarv_cloud::FakeCloud> cloud_;
    CloudRelease release_{"300", ThreePackages()};
    Scenario sim_;
};

TEST_F(PhoneUpdateE2E, FromTheRegistrationToTheNewSoftware) {
    const uint64_t mark = sim_.Mark();
    const size_t from = sim_.UnitLog().size();
    std::string why;
    ASSERT_TRUE(ConnectPhone(sim_, PhoneSettings(*cloud_, kChunk), from, &why)) << why;
    ASSERT_TRUE(AskForUpdate(sim_));
    const auto reboot = sim_.WaitFor(
        Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq), kUpdateWait, mark);
    ASSERT_TRUE(reboot) << "no reboot request";
    const std::string update = sim_.UnitLog().substr(from);
    const size_t after = from + update.size();
    const auto booted = sim_.WaitFor(Event("reboot"), kWait, reboot->seq);
    ASSERT_TRUE(booted) << "the simulator did not reboot the unit";
    EXPECT_EQ(booted->Field("active"), "B");

    // The road through the threads, as the unit logged it: each line is logged
    // before the message that leads to the next (a "Sending msg" line comes
    // after its send, so the receiver may log first: those are only looked for).
    EXPECT_TRUE(e2e::LogInOrder(
        update,
        {"SWHOOK:: Success -DIL copied message is sent to Tethra",
         "OVRA Tethra: Manifest File found. Update Available", "Tethra download started",
         "Message Sent: To download[KEPA] packages", "SWHOOK::All Packages are copied",
         "Copied packages successfully to cache", "Success info for IsYetToActicate is :1"}));
    for (const char* sent :
         {"Sending msg (1815) from OvraMgrThread to queue OvraAppConsUpdatThread",
          "Sending msg (38915) from USBUPDT_MID to queue OvraAppConsUpdatThread",
          "Sending msg (1812) from OvraAppConsUpdatThread to queue OvraMgrThread",
          "Sending msg (1803) from OvraMgrThread to queue InstallThread",
          "Sending msg (1804) from InstallThread to queue OvraMgrThread",
          "Sending msg (1806) from OvraMgrThread to queue InstallThread"}) {
        EXPECT_NE(update.find(sent), std::string::npos) << sent;
    }

    // The log went to the phone, which posted it; the cloud's reply came back.
    const auto handed = Got(TethraServicePeer::kCloudFile, mark);
    ASSERT_FALSE(handed.empty());
    EXPECT_TRUE(handed[0].sizeOk);
    EXPECT_EQ(handed[0].Field("app"), std::to_string(kAppId));
    EXPECT_EQ(handed[0].Field("path"), kLogBody);
    const std::vector<quarv_cloud::Request> posts = cloud_->Requests();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].target, kCloudPath);
    EXPECT_TRUE(vlog_test::IsWholeBody(posts[0].body));
    const auto delivered = Sent(TethraServicePeer::kReplyAvailable, mark);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].Field("app"), std::to_string(kAppId));
    EXPECT_EQ(Got(TethraServicePeer::kReplyAck, mark).size(), 1u);

    // One request per package, each from nothing, in the manifest's order; the
    // chunks of each add up to its archive.
    const auto requests = Got(TethraServicePeer::kDownloadReq, mark);
    ASSERT_EQ(requests.size(), release_.Packages().size());
    std::map<std::string, uint64_t> bytes;
    for (const auto& c : Phone()->Chunks()) {
        bytes[c.name] += c.bytes;
    }
    for (size_t i = 0; i < requests.size(); ++i) {
        const Package& p = release_.Packages()[i];
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(requests[i].sizeOk);
        EXPECT_EQ(requests[i].Field("source"), release_.Url(p));
        EXPECT_EQ(requests[i].Field("name"), "Dummy_package.tar.gz");
        EXPECT_EQ(requests[i].Field("app"), std::to_string(kAppId));
        EXPECT_EQ(requests[i].Field("total"), "0");
        EXPECT_EQ(requests[i].Field("offset"), "0");
        EXPECT_EQ(bytes[std::string(p.name) + ".tar.gz"], release_.ArchiveBytes(p));
    }
    for (const SimMessage& c : Sent(TethraServicePeer::kChunkWritten, mark)) {
        EXPECT_TRUE(c.sizeOk);
    }
    // The consumer-update progress climbs to 100.
    std::vector<int> progress;
    for (const SimMessage& m :
         sim_.GetJournal().Matching(Received(HmiPeer::kQueue, HmiPeer::kCuProgress), mark)) {
        progress.push_back(std::stoi(m.Field("percent")));
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    // The milestones went to the cloud through the phone.
    size_t statuses = 0;
    for (const auto& f : Phone()->CloudFiles()) {
        statuses += f.path == kStatusFile && f.status == 200;
    }
    EXPECT_GE(statuses, 2u) << "all packages received, installed";

    // After the reboot: the new software runs and is recorded; the phone
    // registers with the new start and the log goes to the cloud again.
    ASSERT_TRUE(sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete),
                             kWait, booted->seq));
    ASSERT_NE(e2e::WaitForLog(sim_, "qelOnEntry of sIdle +", after), std::string::npos);
    const uint64_t restarted = sim_.Mark();
    ASSERT_TRUE(ConnectPhone(sim_, PhoneSettings(*cloud_, kChunk), after, &why)) << why;
    const auto again = sim_.WaitFor(
        Received(TethraServicePeer::kQueue, TethraServicePeer::kCloudFile), kUpdateWait, restarted);
    ASSERT_TRUE(again) << "the log was not handed over after the installation";
    EXPECT_EQ(again->Field("path"), kLogBody);

    ExpectNewSoftware(release_);
}

}  // namespace
