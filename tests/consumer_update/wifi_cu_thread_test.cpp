// "OvraWifiConsUpdatThread" against the fake cloud: every request it makes is
// the vehicle log's upload body with the cloud's request headers, and each
// reply and each fault of the server ends with one answer to the manager and
// nothing of the exchange left in the cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consumer_update/cloud/cloud_files.h"
#include "consumer_update/cloud/cloud_url.h"
#include "consumer_update/cloud/cu_protocol.h"
#include "consumer_update/lumop_ids.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "tests/common/test_files.h"
#include "tests/consumer_update/cloud_support.h"
#include "tests/consumer_update/wifi_cu_support.h"
#include "tests/vehicle_log/upload_check_support.h"
#include "vehicle_data/snapshot/dil_files.h"

namespace {

using namespace quarv_cloud;
using cu_test::Commands;
using qel_test::Exists;
using qel_test::ReadFile;

const std::string kOdl = "<?xml version=\"1.0\"?>\n<OTAOptimizedDIDList version=\"7\"/>\n";
const std::string kManifest = "[LUMOGen3.0_CU]\nItem1=http://cdn.example/app_xml.tar.gz\n";

// Gives each test a started thread with a vehicle log, stored ids and a set clock. A test scripts
// the cloud, calls Ask, and then checks three things separately: the answers on the manager's
// queue, the posts the cloud received, and the files and date the exchange left behind.
class WifiCuThread : public ::testing::Test {
  protected:
    void SetUp() override {
        run_ = std::make_unique<cu_test::WifiCuRun>();
        // The ids must be stored before MakeVehicleLog, which encodes the next module id into the
        // upload body: with 40 and 7 stored here, the first post carries 41 and 7.
        OVRA_Set_LumoP_IDs(kLumoPIdsVehicleLog, OVRA_LumoPIds{40, 7});
        run_->MakeVehicleLog();
        date = OVRA_ClockDate{2026, 3, 4, 10, 11, 12, 0};
        ObjSystem_date->trigger_cons_updt_next_cycle = 1;
    }
    void TearDown() override { run_.reset(); }

    cu_test::WifiCuRun& Run() { return *run_; }
    // The manager's answers to one request.
    std::vector<qel::Message> Ask(uint32_t command = EOVRA_Manager_WIFI_UpdateRequest) {
        Run().Send(command);
        // Answers waits up to 20 seconds for the first message and then until the queue is quiet
        // for 400 ms, so a second answer would end up in the list and fail the comparison with one
        // command.
        return Run().Answers("OvraMgrThread");
    }
    // Each request is a post of the log's upload body with the cloud's headers,
    // its message ids those given; the log is the one posted.
    void ExpectLogPosts(const std::vector<std::pair<uint32_t, uint32_t>>& ids) {
        const std::vector<Request> requests = Run().Cloud().Requests();
        ASSERT_EQ(requests.size(), ids.size());
        for (size_t i = 0; i < requests.size(); ++i) {
            SCOPED_TRACE("request " + std::to_string(i + 1));
            const Request& r = requests[i];
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.target, cu_test::kCloudPath);
            EXPECT_EQ(r.Header("Accept"), "application/json");
            EXPECT_EQ(r.Header("Content-Type"), "application/json");
            EXPECT_EQ(r.Header("charsets"), "utf-8");
            EXPECT_FALSE(r.HasHeader("Expect"));
            EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
            EXPECT_TRUE(vlog_test::IsWholeBody(r.body));
            qel_test::TempDir dir;
            vlog_test::UploadFields f;
            ASSERT_TRUE(vlog_test::CheckUpload(dir.Write("body", r.body),
                                               dir.Write("log", cu_test::WifiCuRun::LogText()), &f))
                << f.problem;
            EXPECT_EQ(f.service, 4);
            EXPECT_EQ(f.command, 1);
            EXPECT_EQ(f.esn, cu_test::kEsn);
            EXPECT_EQ(f.moduleId, ids[i].first);
            EXPECT_EQ(f.serverId, ids[i].second);
        }
    }
    // Nothing of the exchange waits in the cache.
    static void ExpectCacheClean(bool manifest) {
        for (const char* f : {kCuReplyFile, kCuOdlNewFile, kCuManifestTempFile,
                              "/fs/images/ovra_cache/decoded", "/fs/images/ovra_cache/todecode"}) {
            EXPECT_FALSE(Exists(f)) << f;
        }
        // Of the files checked here the manifest is the one that may remain, and it has to be
        // there exactly when an update was found.
        EXPECT_EQ(Exists(kCuManifestFile), manifest);
    }
    // Tells a recorded check by the year alone: the run starts with a fresh OVRA_SystemDate, and
    // the clock set in SetUp is in 2026.
    static bool CheckRecorded() { return ObjSystem_date->year == 2026; }

    std::unique_ptr<cu_test::WifiCuRun> run_;
};

TEST_F(WifiCuThread, EachReplyOfTheCloudEndsWithOneAnswer) {
    // Each row gives one script and what it must lead to. After a busy reply the next post's
    // module id is two higher: 41, 43, 45, 47. An id list sets the ids anew each time, so an
    // endless one repeats 92 and 3. Both stop after four posts. An error status or an unreadable
    // body ends the check after one. A reply with down followed by busy counts as a finished check
    // and is recorded after one post.
    struct Case {
        const char* what;
        std::vector<Rule> script;
        uint32_t answer;
        std::vector<std::pair<uint32_t, uint32_t>> posted;  // ids of each post
        bool manifest;
        bool recorded;  // the date of this check was recorded
    } cases[] = {
        {"an ODL only",
         {ReplyRule({Odl(kOdl)})},
         EOVRA_Manager_NoSWUpdateAvailable,
         {{41, 7}},
         false,
         true},
        {"a manifest",
         {ReplyRule({Manifest(kManifest)})},
         EOVRA_Manager_Found_BOM,
         {{41, 7}},
         true,
         false},
        {"an ODL and a manifest",
         {ReplyRule({Odl(kOdl), Manifest(kManifest)})},
         EOVRA_Manager_Found_BOM,
         {{41, 7}},
         true,
         false},
        {"a manifest and an ODL",
         {ReplyRule({Manifest(kManifest), Odl(kOdl)})},
         EOVRA_Manager_Found_BOM,
         {{41, 7}},
         true,
         false},
        {"an id list with a manifest",
         {ReplyRule({IdList({{4, 90, 3}}), Manifest(kManifest)})},
         EOVRA_Manager_Found_BOM,
         {{41, 7}},
         true,
         false},
        // The listed module id + 1 is stored, the re-encoding takes the next.
        {"an id list, then a manifest",
         {ReplyRule({IdList({{4, 90, 3}})}, 1), ReplyRule({Manifest(kManifest)})},
         EOVRA_Manager_Found_BOM,
         {{41, 7}, {92, 3}},
         true,
         false},
        {"busy, then an ODL",
         {ReplyRule({Status(2)}, 1), ReplyRule({Odl(kOdl)})},
         EOVRA_Manager_NoSWUpdateAvailable,
         {{41, 7}, {43, 7}},
         false,
         true},
        {"down",
         {ReplyRule({Status(3)})},
         EOVRA_Manager_NoSWUpdateAvailable,
         {{41, 7}},
         false,
         false},
        {"invalid security type",
         {ReplyRule({Status(4)})},
         EOVRA_Manager_NoSWUpdateAvailable,
         {{41, 7}},
         false,
         false},
        {"service error",
         {ReplyRule({Status(9)})},
         EOVRA_Manager_NoSWUpdateAvailable,
         {{41, 7}},
         false,
         false},
        {"down and busy",
         {ReplyRule({Status(3), Status(2)})},
         EOVRA_Manager_NoSWUpdateAvailable,
         {{41, 7}},
         false,
         true},
        {"id lists without end",
         {ReplyRule({IdList({{4, 90, 3}})})},
         EOVRA_Manager_NoSWUpdateAvailable,
         {{41, 7}, {92, 3}, {92, 3}, {92, 3}},
         false,
         false},
        {"busy without end",
         {ReplyRule({Status(2)})},
         EOVRA_Manager_NoSWUpdateAvailable,
         {{41, 7}, {43, 7}, {45, 7}, {47, 7}},
         false,
         false},
        {"garbage",
         {BodyRule("<html>It works!</html>")},
         EOVRA_Manager_NoSWUpdateAvailable,
         {{41, 7}},
         false,
         false},
        {"no body", {BodyRule("")}, EOVRA_Manager_NoSWUpdateAvailable, {{41, 7}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old run has to be gone before SetUp builds the next. The assignment in SetUp would
        // otherwise construct the new run first, and the old destructor would then reset the
        // configuration pointer to the original while the new thread is using it.
        TearDown();
        SetUp();
        Run().Cloud().Script(c.script);
        const std::vector<qel::Message> answers = Ask();
        ASSERT_EQ(Commands(answers), std::vector<uint32_t>{c.answer});
        EXPECT_EQ(answers[0].source, kOvraWifiCuThread);
        // The one data byte is the user-selected flag, which the run's constructor cleared.
        EXPECT_EQ(answers[0].data, std::vector<uint8_t>{0});
        ExpectLogPosts(c.posted);
        ExpectCacheClean(c.manifest);
        if (c.manifest) {
            EXPECT_EQ(ReadFile(kCuManifestFile), kManifest);
        }
        EXPECT_EQ(CheckRecorded(), c.recorded);
        // A check that found no update is done; a failed one is made again next cycle.
        EXPECT_EQ(ObjSystem_date->trigger_cons_updt_next_cycle, c.recorded || c.manifest ? 0 : 1);
        EXPECT_EQ(ConsUpdt_triggered.load(), 0);
    }
}

TEST_F(WifiCuThread, EachFaultOfTheServerEndsWithOneAnswer) {
    // Turns a good reply into a faulty one. The three seconds outlast the low-speed time of 1 in
    // the run's configuration, and a drip rate of 20 is below its limit of 100, so the client has
    // to give up by itself. With times left at -1 the fault repeats on later requests; the value 1
    // lets the next rule of the script take over.
    auto fault = [](Rule r, const std::string& kind, int times = -1) {
        r.fault = kind;
        r.times = times;
        r.seconds = 3;
        r.rate = kind == "drip" ? 20 : 0;
        r.after = kind == "reset" ? 20 : -1;
        return r;
    };
    const Rule manifest = ReplyRule({Manifest(kManifest)});
    // The announced length differs from the body by delta: nine more leaves the client waiting for
    // bytes that never come, nine less makes the body run past the announced end.
    Rule longer = fault(manifest, "length_delta");
    longer.delta = 9;
    Rule shorter = fault(manifest, "length_delta");
    shorter.delta = -9;
    Rule elsewhere = fault(manifest, "redirect");
    // The redirect names a local file. Its row expects a failed exchange after one request and no
    // manifest, so the target must not be taken as a reply.
    elsewhere.location = "file:///etc/passwd";
    // The request count tells whether the thread tried again. A complete reply with an error
    // status, one longer than announced or a redirect ends the exchange after one request; a
    // reset, a stall, a drip or a short reply is a broken transfer and gets a second attempt. Two
    // broken ones in a row end as no update.
    struct Case {
        const char* what;
        std::vector<Rule> script;
        uint32_t answer;
        size_t requests;
    } cases[] = {
        {"500", {BodyRule("oops", -1, 500)}, EOVRA_Manager_NoSWUpdateAvailable, 1},
        {"404", {BodyRule("no such resource", -1, 404)}, EOVRA_Manager_NoSWUpdateAvailable, 1},
        {"505", {BodyRule("no", -1, 505)}, EOVRA_Manager_NoSWUpdateAvailable, 1},
        {"a reset in the reply", {fault(manifest, "reset")}, EOVRA_Manager_NoSWUpdateAvailable, 2},
        {"a stalled reply", {fault(manifest, "stall")}, EOVRA_Manager_NoSWUpdateAvailable, 2},
        {"a reply dripping below the speed limit",
         {fault(manifest, "drip")},
         EOVRA_Manager_NoSWUpdateAvailable,
         2},
        {"a reply longer than announced", {shorter}, EOVRA_Manager_NoSWUpdateAvailable, 1},
        {"a reply shorter than announced", {longer}, EOVRA_Manager_NoSWUpdateAvailable, 2},
        {"a redirect to a file", {elsewhere}, EOVRA_Manager_NoSWUpdateAvailable, 1},
        {"a reset, then the reply",
         {fault(manifest, "reset", 1), manifest},
         EOVRA_Manager_Found_BOM,
         2},
        {"a chunked reply", {fault(manifest, "chunked")}, EOVRA_Manager_Found_BOM, 1},
        {"a reply ended by the connection",
         {fault(manifest, "no_length")},
         EOVRA_Manager_Found_BOM,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Run().Cloud().Script(c.script);
        const std::vector<qel::Message> answers = Ask();
        ASSERT_EQ(Commands(answers), std::vector<uint32_t>{c.answer});
        EXPECT_EQ(Run().Cloud().Requests().size(), c.requests);
        const bool found = c.answer == EOVRA_Manager_Found_BOM;
        ExpectCacheClean(found);
        // False in the successful rows too, since a found update does not record the check.
        EXPECT_FALSE(CheckRecorded());
        EXPECT_EQ(Exists(kDilBodyFile), true);
    }
}

TEST_F(WifiCuThread, AServerThatIsGoneEndsTheExchangeAsFailed) {
    // A port nothing listens on (the root's loopback is its own).
    qel_test::WriteFile(kCuAddressFile, "127.0.0.1:9/lumo");
    EXPECT_EQ(Commands(Ask()), std::vector<uint32_t>{EOVRA_Manager_NoSWUpdateAvailable});
    ExpectCacheClean(false);
    EXPECT_EQ(OVRA_GetConsumerUpdateUrl(), "http://127.0.0.1:9/lumo");
}

TEST_F(WifiCuThread, TheAddressFileIsReadWithoutItsLineEndAndBlanks) {
    Run().Cloud().Script({ReplyRule({Manifest(kManifest)})});
    // The URL expected below has neither the blanks nor the carriage return, and the second line
    // counts for nothing.
    qel_test::WriteFile(kCuAddressFile, "  " + Run().Cloud().HostPort(cu_test::kCloudPath) +
                                            " \r\n# second line\n");
    EXPECT_EQ(Commands(Ask()), std::vector<uint32_t>{EOVRA_Manager_Found_BOM});
    ExpectLogPosts({{41, 7}});
    EXPECT_EQ(OVRA_GetConsumerUpdateUrl(), Run().Cloud().Url(cu_test::kCloudPath));

    // Without an address nothing is posted, and the manager is answered at once.
    for (const char* content : {"", "\n", "cloud example/cu\n"}) {
        SCOPED_TRACE(content);
        // Each pass needs the manifest to be there for this remove: the first finds the one just
        // received, later ones the copy written at the end of the pass before.
        ASSERT_EQ(::remove(kCuManifestFile), 0);
        qel_test::WriteFile(kCuAddressFile, content);
        EXPECT_EQ(Commands(Ask()), std::vector<uint32_t>{EOVRA_Manager_NoSWUpdateAvailable});
        EXPECT_EQ(Run().Cloud().Requests().size(), 1u);
        // An empty text, a bare line end and an address with a blank inside all give the scheme
        // with nothing behind it.
        EXPECT_EQ(OVRA_GetConsumerUpdateUrl(), "http://");
        qel_test::WriteFile(kCuManifestFile, kManifest);
    }
    ASSERT_EQ(::remove(kCuAddressFile), 0);
    ASSERT_EQ(::remove(kCuManifestFile), 0);
    EXPECT_EQ(Commands(Ask()), std::vector<uint32_t>{EOVRA_Manager_NoSWUpdateAvailable});
}

TEST_F(WifiCuThread, WithoutAnUploadBodyNothingIsPosted) {
    ASSERT_EQ(::remove(kDilBodyFile), 0);
    Run().Cloud().Script({ReplyRule({Manifest(kManifest)})});
    EXPECT_EQ(Commands(Ask()), std::vector<uint32_t>{EOVRA_Manager_NoSWUpdateAvailable});
    EXPECT_TRUE(Run().Cloud().Requests().empty());
}

TEST_F(WifiCuThread, AUserWhoAskedHearsTheOutcome) {
    Run().Cloud().Script({BodyRule("oops", -1, 500)});
    gusersel_cu_triggered = 1;
    ConsUpdt_triggered = 1;
    // Failed: the HMI hears 0, the manager no user-selected flag (so it tells the HMI nothing).
    EXPECT_EQ(Commands(Ask()), std::vector<uint32_t>{EOVRA_Manager_NoSWUpdateAvailable});
    const std::vector<qel::Message> hmi = Run().Answers("HMI_MID");
    ASSERT_EQ(Commands(hmi), std::vector<uint32_t>{OVRA_USER_SELECT_CU_START_RES});
    EXPECT_EQ(hmi[0].source, "USBUPDT_MID");
    EXPECT_EQ(hmi[0].data, std::vector<uint8_t>{0});
    // The flag is used up by the request, so each later step sets it again.
    EXPECT_EQ(gusersel_cu_triggered.load(), 0);

    // Found: the manager sees the flag as it was during the request.
    Run().Cloud().Script({ReplyRule({Manifest(kManifest)})});
    gusersel_cu_triggered = 1;
    const std::vector<qel::Message> found = Ask();
    ASSERT_EQ(Commands(found), std::vector<uint32_t>{EOVRA_Manager_Found_BOM});
    EXPECT_EQ(found[0].data, std::vector<uint8_t>{1});
    EXPECT_EQ(gusersel_cu_triggered.load(), 0);
    ASSERT_EQ(::remove(kCuManifestFile), 0);

    // No update: the flag travels to the manager, which tells the HMI itself.
    Run().Cloud().Script({ReplyRule({Odl(kOdl)})});
    gusersel_cu_triggered = 1;
    const std::vector<qel::Message> none = Ask();
    ASSERT_EQ(Commands(none), std::vector<uint32_t>{EOVRA_Manager_NoSWUpdateAvailable});
    EXPECT_EQ(none[0].data, std::vector<uint8_t>{1});
    // By now the manager's queue has gone quiet, so a short drain is enough to show that the
    // thread sent the HMI nothing; Answers would wait 20 seconds for a first message.
    EXPECT_TRUE(Run().Drain("HMI_MID").empty());
    EXPECT_EQ(gusersel_cu_triggered.load(), 0);
}

TEST_F(WifiCuThread, ThePostInstallationUploadKeepsTheLogUntilItReachesTheCloud) {
    const std::string body = ReadFile(kDilBodyFile);
    Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL = 1;
    // The 503 applies to one request; the request after it gets an empty JSON object, which is
    // enough to count as delivered.
    Run().Cloud().Script({BodyRule("busy", 1, 503), BodyRule("{}")});

    Run().Send(EOVRA_Manager_CUSuccess_PostDilREQ);
    EXPECT_TRUE(Run().Answers("WIFI_MID", std::chrono::seconds(3)).empty());
    EXPECT_EQ(ReadFile(kDilBodyFile), body);
    // The failed post raises Post_DIL_Failure and leaves WCU_Success_Post_DIL at 1; the upload
    // stays due until the second request clears both.
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.Post_DIL_Failure, 1);
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL, 1);

    Run().Send(EOVRA_Manager_CUSuccess_PostDilREQ);
    const std::vector<qel::Message> wifi = Run().Answers("WIFI_MID");
    // One delivered upload sends the message twice, so the list has two equal entries.
    EXPECT_EQ(Commands(wifi),
              (std::vector<uint32_t>{OVRA_WIFI_DIL_UPLOADED, OVRA_WIFI_DIL_UPLOADED}));
    for (const qel::Message& m : wifi) {
        EXPECT_EQ(m.source, "USBUPDT_MID");
        EXPECT_TRUE(m.data.empty());
    }
    EXPECT_FALSE(Exists(kDilBodyFile));
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.Post_DIL_Failure, 0);
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL, 0);
    EXPECT_TRUE(Run().Drain("OvraMgrThread").empty());
    // Both posts carried the same body: the log of the installation.
    const std::vector<Request> requests = Run().Cloud().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[1].body, body);
    // The module id is 41 both times because this upload sends the stored body as it is, unlike
    // the repeat after a busy reply, which goes from 41 to 43.
    ExpectLogPosts({{41, 7}, {41, 7}});

    // Without a log there is nothing to upload.
    Run().Send(EOVRA_Manager_CUSuccess_PostDilREQ);
    EXPECT_TRUE(Run().Answers("WIFI_MID", std::chrono::seconds(2)).empty());
    EXPECT_EQ(Run().Cloud().Requests().size(), 2u);
}

}  // namespace
