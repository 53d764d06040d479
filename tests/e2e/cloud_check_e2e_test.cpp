// A cloud check of quarv under the simulator against the fake cloud: the user
// asks on the HMI, the unit builds its vehicle log, Wi-Fi is the medium, the
// Wi-Fi consumer-update thread posts the log to the address of
// "DefaultWCU.cfg", and each reply and each fault of the server ends with one
// answer to the manager, which moves on: back to idle after no update, to the
// download (of type 5) after a manifest, whose section the Wi-Fi installer
// refuses here (the cloud hears of it).
// After an installation the log is posted again and the Wi-Fi service told.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "frame/ovra_records.h"
#include "platform/np_store.h"
#include "tests/common/odl_samples.h"
#include "tests/common/test_files.h"
#include "tests/e2e/diag_unit_support.h"
#include "tests/e2e/e2e_support.h"
#include "tests/vehicle_log/upload_check_support.h"
#include "tests/vehicle_log/vehicle_log_support.h"
#include "tools/cloud/cloud_reply.h"
#include "tools/cloud/fake_cloud.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/outbound_diag_service.h"
#include "tools/sim/peers/wifi_service.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;
using namespace quarv_cloud;
using e2e::Count;
using e2e::LogWith;
using qel_test::Exists;

namespace {

constexpr const char* kCloudPath = "/lumo/consumerupdate";
constexpr const char* kCache = "/fs/images/ovra_cache/";
constexpr const char* kLog = "/fs/images/ovra_cache/Interrogator_Log.xml";
constexpr const char* kBody = "/fs/images/ovra_cache/Encoded_Interrogator_Log.xml";
constexpr const char* kOdlInForce = "/fs/images/ovra_cache/Decoded_ODL.xml";
constexpr const char* kManifestFile = "/fs/images/ovra_cache/CU_BOM.lst";
constexpr const char* kUpdateState = "OVRA/OVRA_ImmediatePersistentNotification01";
constexpr const char* kCheckDate = "OVRA/OVRA_ImmediatePersistentNotification06";
constexpr uint32_t kUserSelectedRequest = 34048;
constexpr uint32_t kUserSelectedResult = 34051;
constexpr uint32_t kDilUploaded = WifiServicePeer::kDilUploaded;

const std::string kManifest = "[LUMOGen3.0_CU]\nItem1=http://cdn.example/app_xml.tar.gz\n";

// The ODL the unit interrogates with: its own node only.
std::string OdlInForce() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
           odl_sample::Document({{"HS-CAN", {{"7D0", 2}}}});
}
// Differs from OdlInForce only in the number beside node 7D0, 3 instead of 2. That is enough for
// the unit to replace the file and drop the log made with the old one.
std::string NewOdl() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
           odl_sample::Document({{"HS-CAN", {{"7D0", 3}}}});
}

// Decides what the test expects: kManifest is answered with 1812, the other two with 1811.
// kNoUpdate and kFailed differ in the result byte for the HMI, 1 or 0, and in whether the date of
// the check is stored.
enum class Outcome { kNoUpdate, kFailed, kManifest };

struct CloudCase {
    const char* name;
    std::vector<Rule> script;
    Outcome outcome;
    // Module id and server id of each post, in order. The length of the list is the expected
    // number of posts, repeats included.
    std::vector<std::pair<uint32_t, uint32_t>> posted;  // message ids of each post
    bool newOdl = false;
};

void PrintTo(const CloudCase& c, std::ostream* os) {
    *os << c.name;
}

// Works on a copy, so the rule passed in can be used again without the fault. With times = 1 the
// next rule of the script answers the second post, as in reset_then_manifest; with the default the
// fault hits both posts of the reset case.
Rule WithFault(Rule r, const char* fault, int times = -1) {
    r.fault = fault;
    r.times = times;
    r.after = 20;
    r.seconds = 3;
    return r;
}

// The ids show how a post follows from the reply before it. After a busy status the module id goes
// from 1 to 3 and the server id stays 2. After the id list {4, 90, 3} the next post carries 92 and
// 3, the same step of 2 from 90. A connection that is reset or stalls leads to a second post with
// the ids unchanged.
std::vector<CloudCase> Cases() {
    const Rule manifest = ReplyRule({Manifest(kManifest)});
    // A redirect to a local file must not be followed: the case expects one post, a failed check
    // and no manifest in the cache.
    Rule elsewhere = WithFault(manifest, "redirect");
    elsewhere.location = "file:///etc/passwd";
    // An id list alone leads to another post, but one that comes with a manifest ends the check at
    // once. Lists without end stop after four posts, a lasting reset or stall after two. The other
    // failures, such as status 3 or an HTTP 500, end it with the first post.
    return {
        {"odl_in_force", {ReplyRule({Odl(OdlInForce())})}, Outcome::kNoUpdate, {{1, 2}}},
        {"new_odl", {ReplyRule({Odl(NewOdl())})}, Outcome::kNoUpdate, {{1, 2}}, true},
        {"manifest", {manifest}, Outcome::kManifest, {{1, 2}}},
        {"odl_and_manifest",
         {ReplyRule({Odl(OdlInForce()), Manifest(kManifest)})},
         Outcome::kManifest,
         {{1, 2}}},
        {"manifest_and_odl",
         {ReplyRule({Manifest(kManifest), Odl(OdlInForce())})},
         Outcome::kManifest,
         {{1, 2}}},
        {"id_list_with_manifest",
         {ReplyRule({IdList({{4, 90, 3}}), Manifest(kManifest)})},
         Outcome::kManifest,
         {{1, 2}}},
        {"id_list_then_manifest",
         {ReplyRule({IdList({{4, 90, 3}})}, 1), manifest},
         Outcome::kManifest,
         {{1, 2}, {92, 3}}},
        {"busy_then_odl",
         {ReplyRule({Status(2)}, 1), ReplyRule({Odl(OdlInForce())})},
         Outcome::kNoUpdate,
         {{1, 2}, {3, 2}}},
        {"down", {ReplyRule({Status(3)})}, Outcome::kFailed, {{1, 2}}},
        {"invalid_security", {ReplyRule({Status(4)})}, Outcome::kFailed, {{1, 2}}},
        {"service_error", {ReplyRule({Status(9)})}, Outcome::kFailed, {{1, 2}}},
        {"id_lists_without_end",
         {ReplyRule({IdList({{4, 90, 3}})})},
         Outcome::kFailed,
         {{1, 2}, {92, 3}, {92, 3}, {92, 3}}},
        {"garbage", {BodyRule("<html><body>It works!</body></html>")}, Outcome::kFailed, {{1, 2}}},
        {"server_error", {BodyRule("oops", -1, 500)}, Outcome::kFailed, {{1, 2}}},
        {"reset", {WithFault(manifest, "reset")}, Outcome::kFailed, {{1, 2}, {1, 2}}},
        {"stall", {WithFault(manifest, "stall")}, Outcome::kFailed, {{1, 2}, {1, 2}}},
        {"redirect_to_a_file", {elsewhere}, Outcome::kFailed, {{1, 2}}},
        {"reset_then_manifest",
         {WithFault(manifest, "reset", 1), manifest},
         Outcome::kManifest,
         {{1, 2}, {1, 2}}},
    };
}

// Shared by the cloud checks and the uploads after an installation. A test scripts the cloud
// first, then calls Start, then ConnectWifi, because the unit may post as soon as it has a medium.
class CloudE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(vlog_test::WriteProvisioning());
        ASSERT_TRUE(cert_.Ok());
        // Not the 8 GB unit's automatic trigger: an activation posts the log.
        qel_test::WriteFile("/fs/images/gracenotes.img", "");
        std::filesystem::create_directories(kCache);
        qel_test::WriteFile(kOdlInForce, OdlInForce());
        cloud_ = std::make_unique<FakeCloud>();
        cloud_->WriteUnitCloudAddress(kCloudPath);
    }
    // GoogleTest runs this also after a fatal failure in SetUp, when cloud_ may still be null;
    // only sim_ is used here.
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& m : sim_.GetJournal().All()) {
                std::printf("%s\n", m.Describe().c_str());
            }
            std::printf("%s\n", sim_.UnitLog().c_str());
        }
    }
    void Start() {
        ASSERT_TRUE(diag_e2e::StartAwake(&sim_)) << sim_.Error();
        // Requests and the Wi-Fi medium count only once their threads listen.
        ASSERT_TRUE(e2e::DilThreadListens(sim_));
        ASSERT_EQ(Count(LogWith(sim_, "State Machine started"), "State Machine started"), 1u);
        ASSERT_EQ(Count(LogWith(sim_, "Starting OvraWifiConsUpdatThread"),
                        "Starting OvraWifiConsUpdatThread"),
                  1u);
        // The ODL names no node but the unit's own, so this one simulated ECU is enough for the
        // interrogation that builds the log.
        sim_.Peer<OutboundDiagPeer>()->SetEcu(OutboundDiagPeer::kUnitAddress,
                                              OutboundDiagPeer::UnitItself());
    }
    // Wi-Fi joins a network: the unit's medium for updates.
    void ConnectWifi() {
        PeerContext wifi = sim_.Context(WifiServicePeer::kQueue);
        ASSERT_TRUE(sim_.Peer<WifiServicePeer>()->SendConnected(wifi, "HomeNet"));
        ASSERT_EQ(Count(LogWith(sim_, "Medium Connected is 2:"), "Medium Connected is 2:"), 1u);
    }
    void AskOnTheHmi() {
        PeerContext hmi = sim_.Context(HmiPeer::kQueue);
        ASSERT_TRUE(sim_.Peer<HmiPeer>()->Request(hmi, kUserSelectedRequest));
    }
    // Each request is a post of the log's upload body with the cloud's headers
    // and the given message ids; its payload is the log (when it is still there).
    void ExpectLogPosts(const std::vector<std::pair<uint32_t, uint32_t>>& ids, bool logKept) {
        std::vector<Request> requests;
        // A refused manifest makes the unit post a status message too. Without this filter the
        // manifest case would show two requests where one log post is expected.
        for (const Request& r : cloud_->Requests()) {
            if (!IsStatusMessage(r)) {
                requests.push_back(r);
            }
        }
        ASSERT_EQ(requests.size(), ids.size());
        for (size_t i = 0; i < requests.size(); ++i) {
            SCOPED_TRACE("post " + std::to_string(i + 1));
            const Request& r = requests[i];
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.target, kCloudPath);
            EXPECT_EQ(r.Header("Accept"), "application/json");
            EXPECT_EQ(r.Header("Content-Type"), "application/json");
            EXPECT_EQ(r.Header("charsets"), "utf-8");
            EXPECT_FALSE(r.HasHeader("Expect"));
            ASSERT_TRUE(vlog_test::IsWholeBody(r.body));
            // Without the log there is nothing to compare the payload with. The headers and the
            // wholeness of the body have been checked by then; the ids are left out.
            if (!logKept) {
                continue;
            }
            qel_test::TempDir dir;
            vlog_test::UploadFields f;
            ASSERT_TRUE(vlog_test::CheckUpload(dir.Write("body", r.body), kLog, &f)) << f.problem;
            EXPECT_EQ(f.service, 4);
            EXPECT_EQ(f.command, 1);
            EXPECT_EQ(f.esn, vlog_test::kTestEsn);
            EXPECT_EQ(f.moduleId, ids[i].first);
            EXPECT_EQ(f.serverId, ids[i].second);
        }
    }
    // A status message of the installation (service 4, command 6).
    static bool IsStatusMessage(const Request& r) {
        qel_test::TempDir dir;
        vlog_test::UploadFields f;
        return vlog_test::DecodeUpload(dir.Write("post", r.body), &f) && f.service == 4 &&
               f.command == 6;
    }
    size_t StatusMessages() {
        size_t n = 0;
        for (const Request& r : cloud_->Requests()) {
            n += IsStatusMessage(r) ? 1 : 0;
        }
        return n;
    }
    // What the HMI was told of the user's check (34051), in order.
    std::vector<std::vector<uint8_t>> UserResults() {
        std::vector<std::vector<uint8_t>> out;
        for (const SimMessage& m :
             sim_.GetJournal().Matching(Received(HmiPeer::kQueue, kUserSelectedResult))) {
            out.push_back(m.payload);
        }
        return out;
    }
    size_t Stored(const char* record, uint64_t since) {
        return sim_.GetJournal().Matching(RecordStored(record), since).size();
    }

    vlog_test::ModuleCertificate cert_;
    std::unique_ptr<FakeCloud> cloud_;
    // Declared last and so destroyed first, while the cloud and the certificate still exist.
    Scenario sim_{diag_e2e::QuarvOptions()};
};

class CloudCheckE2E : public CloudE2E, public ::testing::WithParamInterface<CloudCase> {};

TEST_P(CloudCheckE2E, EndsWithOneAnswerAndTheManagerMovesOn) {
    const CloudCase& c = GetParam();
    cloud_->Script(c.script);
    Start();
    ConnectWifi();
    const uint64_t mark = sim_.Mark();
    AskOnTheHmi();
    std::string log = LogWith(sim_, "Sending msg (1813) from OvraMgrThread");
    ASSERT_EQ(Count(log, "Sending msg (1813) from OvraMgrThread to queue OvraWifiConsUpdatThread"),
              1u);
    // The log is searched for this line and for any message from the thread to the manager. One
    // hit each means a single answer, and of the right kind.
    const char* answer = c.outcome == Outcome::kManifest
                             ? "Sending msg (1812) from OvraWifiConsUpdatThread to queue "
                               "OvraMgrThread"
                             : "Sending msg (1811) from OvraWifiConsUpdatThread to queue "
                               "OvraMgrThread";
    // Back in idle: through the error state after the refused download.
    log = LogWith(sim_, "Entering state sIdle", 2);
    // The first entry into sIdle belongs to the start, the second to the end of the check, so by
    // now the log holds the whole exchange with the manager.
    ASSERT_EQ(Count(log, "Entering state sIdle"), 2u);
    EXPECT_EQ(Count(log, "from OvraWifiConsUpdatThread to queue OvraMgrThread"), 1u);
    EXPECT_EQ(Count(log, answer), 1u);
    if (c.outcome == Outcome::kManifest) {
        EXPECT_EQ(Count(log, "Event evValidDire (46) in state sPreConsumerUpdate"), 1u);
        EXPECT_EQ(Count(log, "Sending msg (1803) from OvraMgrThread to queue InstallThread"), 1u);
        EXPECT_EQ(Count(log, "Success in Send download request to OVRA Manager for the medium = 5"),
                  1u);
        // The manifest holds no section a unit installs from.
        EXPECT_EQ(Count(log, "Sending 1805 with error 3 in phase 4"), 1u);
        EXPECT_EQ(StatusMessages(), 1u) << "the cloud hears that its manifest was refused";
        EXPECT_EQ(qel_test::ReadFile(kManifestFile), kManifest);
        // The result 34051 is for a check that ends without a manifest.
        EXPECT_TRUE(UserResults().empty());
    } else {
        // No update and a failure reach the manager as the same event; the result byte below is
        // what tells them apart.
        EXPECT_EQ(Count(log, "Event evOdl (45) in state sPreConsumerUpdate"), 1u);
        EXPECT_FALSE(Exists(kManifestFile));
        // The manager tells a check that found nothing, the thread one that failed.
        const uint8_t result = c.outcome == Outcome::kNoUpdate ? 1 : 0;
        EXPECT_EQ(UserResults(), std::vector<std::vector<uint8_t>>{{result}});
    }
    // The date of a check that found no update is recorded (after the answer);
    // a failed check is made again, nothing is recorded after its answer.
    if (c.outcome == Outcome::kNoUpdate) {
        EXPECT_TRUE(sim_.WaitFor(RecordStored(kCheckDate), e2e::kWait, mark));
    } else {
        EXPECT_EQ(Stored(kCheckDate, mark), 0u);
    }
    ExpectLogPosts(c.posted, !c.newOdl);
    // Nothing of the exchange waits in the cache.
    for (const char* name :
         {"ODL", "decoded", "todecode", "Decoded_ODL_bk.xml", "CU_BOM_tmp.lst"}) {
        EXPECT_FALSE(Exists(std::string(kCache) + name)) << name;
    }
    if (c.newOdl) {
        EXPECT_EQ(qel_test::ReadFile(kOdlInForce), NewOdl());
        EXPECT_FALSE(Exists(kLog));
        EXPECT_FALSE(Exists(kBody));
    } else {
        EXPECT_EQ(qel_test::ReadFile(kOdlInForce), OdlInForce());
    }
}

INSTANTIATE_TEST_SUITE_P(Cloud, CloudCheckE2E, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CloudCase>& i) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs the names to be unique, which binds the names in Cases.
                             return std::string(i.param.name);
                         });

// The update-state record with an installation from the cloud's manifest done.
void StoreInstalledFromTheCloud() {
    // Has to be stored before Start: with this flag set, the unit posts its log once Wi-Fi is
    // there, without a request from the HMI.
    OVRA_PersistData d;
    d.ObjSessionStatus.WCU_Success_Post_DIL = 1;
    ASSERT_EQ(qel::StoreValue(kUpdateState, qel::kStoredRecord, 1, &d, sizeof(d)), 0);
}

// Gives a default record when nothing is stored or when the size differs; the size check also
// keeps the copy within the stored data.
OVRA_PersistData StoredUpdateState() {
    OVRA_PersistData d;
    qel::StoredValue v;
    if (qel::LoadValue(kUpdateState, &v) && v.data.size() == sizeof(d)) {
        std::memcpy(&d, v.data.data(), sizeof(d));
    }
    return d;
}

using CloudUploadE2E = CloudE2E;

TEST_F(CloudUploadE2E, AfterAnInstallationTheLogIsPostedAndTheWifiServiceTold) {
    StoreInstalledFromTheCloud();
    cloud_->Script({BodyRule("{}")});
    Start();
    // Taken before the connection, because the upload may be over and told by the time ConnectWifi
    // returns.
    const uint64_t mark = sim_.Mark();
    ConnectWifi();
    ASSERT_TRUE(sim_.WaitFor(Received(WifiServicePeer::kQueue, kDilUploaded), e2e::kWait, mark));
    LogWith(sim_, "Entering state sIdle", 2);
    // The notice is sent twice. A second wait from mark would be met by the first notice again, so
    // this one starts at the first one's seq; front() exists because the wait above succeeded.
    ASSERT_TRUE(sim_.WaitFor(Received(WifiServicePeer::kQueue, kDilUploaded), e2e::kWait,
                             sim_.GetJournal()
                                 .Matching(Received(WifiServicePeer::kQueue, kDilUploaded), mark)
                                 .front()
                                 .seq));
    const auto told = sim_.GetJournal().Matching(Received(WifiServicePeer::kQueue, kDilUploaded));
    ASSERT_EQ(told.size(), 2u);
    for (const SimMessage& m : told) {
        EXPECT_EQ(m.source, "USBUPDT_MID");
        EXPECT_TRUE(m.payload.empty());
        EXPECT_TRUE(m.sizeOk);
    }
    ExpectLogPosts({{1, 2}}, true);
    EXPECT_FALSE(Exists(kBody));
    const OVRA_PersistData d = StoredUpdateState();
    // The flag set before the start is cleared, so the finished upload is no longer owed.
    EXPECT_EQ(d.ObjSessionStatus.WCU_Success_Post_DIL, 0);
    EXPECT_EQ(d.ObjSessionStatus.Post_DIL_Failure, 0);
}

TEST_F(CloudUploadE2E, AFailedUploadKeepsTheLogForTheNextTry) {
    StoreInstalledFromTheCloud();
    cloud_->Script({BodyRule("try later", -1, 503)});
    Start();
    ConnectWifi();
    // A reply of 503 is not tried again in this run: one failure line here, one post below.
    const std::string log = LogWith(sim_, "SWHOOK:: Post-installation upload of the log failed");
    ASSERT_EQ(Count(log, "SWHOOK:: Post-installation upload of the log failed"), 1u);
    LogWith(sim_, "Entering state sIdle", 2);
    EXPECT_TRUE(
        sim_.GetJournal().Matching(Received(WifiServicePeer::kQueue, kDilUploaded)).empty());
    ExpectLogPosts({{1, 2}}, true);
    // After a success this file is deleted; here it stays, and Post_DIL_Failure marks that the
    // upload did not get through.
    EXPECT_TRUE(Exists(kBody));
    const OVRA_PersistData d = StoredUpdateState();
    EXPECT_EQ(d.ObjSessionStatus.Post_DIL_Failure, 1);
}

}  // namespace
