// A cloud reply decoded by the consumer update's base, built by the fake
// cloud's builder under the unit's keys: what each kind of reply leaves in the
// cache and in the message-id counters, and the one outcome it ends with.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "consumer_update/cloud/cloud_files.h"
#include "consumer_update/cloud/consumer_update.h"
#include "consumer_update/lumop_ids.h"
#include "tests/common/test_files.h"
#include "tests/consumer_update/cloud_support.h"
#include "tests/consumer_update/counting_update.h"
#include "vehicle_data/snapshot/dil_files.h"

namespace {

using namespace quarv_cloud;
using qel_test::Exists;
using qel_test::ReadFile;
using qel_test::WriteFile;

// The two lists differ in their version attribute alone, which is enough for the second to count
// as a new one.
const std::string kOdlA = "<?xml version=\"1.0\"?>\n<OTAOptimizedDIDList version=\"A\"/>\n";
const std::string kOdlB = "<?xml version=\"1.0\"?>\n<OTAOptimizedDIDList version=\"B\"/>\n";
const std::string kManifest = "[LUMOGen3.0_CU]\nItem1=http://cdn.example/app_xml.tar.gz\n";
const std::string kLog = "<?xml version=\"1.0\"?>\n<p:OTAModuleSnapShot/>\n";
const std::string kBody = "{\"data\":[\"c3RhbGU=\"]}";

ReplyPacket Secured(ReplyPacket p, int security) {
    return cu_test::Secured(std::move(p), security);
}

// Works on real files in the cache: a test writes a reply, has it decoded, and then looks at the
// files, the id counters and the counts kept by update_.
class ReplyDecoder : public ::testing::Test {
  protected:
    void SetUp() override {
        cu_test::WriteUnitKeys();
        cu_test::FreshCache();
        // The log and its posted body are put in place beforehand so that a test can tell whether
        // decoding removed them.
        WriteFile(kDilLogFile, kLog);
        WriteFile(kDilBodyFile, kBody);
        // Starting values the expectations count from: a vehicle-log pair that nothing touched
        // still reads {5, 2}, and one busy status makes it {6, 2}.
        OVRA_Set_LumoP_IDs(kLumoPIdsVehicleLog, OVRA_LumoPIds{5, 2});
        OVRA_Set_LumoP_IDs(kLumoPIdsStatus, OVRA_LumoPIds{9, 2});
    }
    // Goes through the reply file, as the decoder takes a path; a second call in the same test
    // overwrites the reply but keeps the cache, the ids and the counts.
    ReplyOutcome Decode(const std::string& body) {
        WriteFile(kCuReplyFile, body);
        return update_.DecodeCloudReply(nullptr, kCuReplyFile);
    }
    ReplyOutcome Decode(const std::vector<ReplyPacket>& packets) {
        return Decode(BuildReply(packets));
    }
    static OVRA_LumoPIds Ids(int which) { return OVRA_Get_LumoP_IDs(which); }
    // Nothing half-done stays in the cache.
    static void ExpectNoIntermediates() {
        for (const char* f : {kCuOdlNewFile, kCuManifestTempFile, "/fs/images/ovra_cache/decoded",
                              "/fs/images/ovra_cache/todecode"}) {
            EXPECT_FALSE(Exists(f)) << f;
        }
    }

    // Its counts add up over several Decode calls until Reset, which the test of the repost limit
    // relies on.
    cu_test::CountingUpdate update_;
};

// The table fixes which part of a mixed reply wins. A manifest decides the outcome even next to an
// ODL or an id list, while a down status next to a busy one turns the repost into no update. An
// empty packet or a refused header keeps the manifest behind it from being taken, but a string
// that isn't base64 is passed over and the manifest still counts.
TEST_F(ReplyDecoder, EachReplyEndsInOneOutcome) {
    struct Case {
        const char* what;
        std::vector<ReplyPacket> packets;
        ReplyOutcome outcome;
        // The counts follow from the outcome: kRepost goes with one repost, kNoUpdate with one
        // no-update, and kManifest and kFailed with neither.
        int reposts;
        int noUpdates;
        bool manifest;    // "CU_BOM.lst" holds kManifest
        // Empty also where an ODL was sent but not accepted, as with the plain one; the log and
        // its body must then survive.
        std::string odl;  // "Decoded_ODL.xml" holds it ("" none)
        // An id list sets the pair to one past the listed module id: {4, 41, 7} gives {42, 7}.
        // With several entries for the service the last one stands, so 41 followed by 50 gives
        // {51, 8}. Busy and down statuses each add one, hence {7, 2} when both arrive.
        OVRA_LumoPIds logIds;
    } cases[] = {
        {"an ODL only", {Odl(kOdlA)}, ReplyOutcome::kNoUpdate, 0, 1, false, kOdlA, {5, 2}},
        {"an ODL, then a manifest",
         {Odl(kOdlA), Manifest(kManifest)},
         ReplyOutcome::kManifest,
         0,
         0,
         true,
         kOdlA,
         {5, 2}},
        {"a manifest, then an ODL",
         {Manifest(kManifest), Odl(kOdlA)},
         ReplyOutcome::kManifest,
         0,
         0,
         true,
         kOdlA,
         {5, 2}},
        {"an id list, then a manifest",
         {IdList({{4, 41, 7}}), Manifest(kManifest)},
         ReplyOutcome::kManifest,
         0,
         0,
         true,
         "",
         {42, 7}},
        {"an id list of the log's service",
         {IdList({{4, 41, 7}})},
         ReplyOutcome::kRepost,
         1,
         0,
         false,
         "",
         {42, 7}},
        {"an id list with two entries of the log's service",
         {IdList({{4, 41, 7}, {4, 50, 8}})},
         ReplyOutcome::kRepost,
         1,
         0,
         false,
         "",
         {51, 8}},
        {"two id lists",
         {IdList({{4, 41, 7}}), IdList({{4, 60, 9}})},
         ReplyOutcome::kRepost,
         1,
         0,
         false,
         "",
         {61, 9}},
        {"busy", {Status(2)}, ReplyOutcome::kRepost, 1, 0, false, "", {6, 2}},
        {"down, then busy",
         {Status(3), Status(2)},
         ReplyOutcome::kNoUpdate,
         0,
         1,
         false,
         "",
         {7, 2}},
        {"busy, then down",
         {Status(2), Status(3)},
         ReplyOutcome::kNoUpdate,
         0,
         1,
         false,
         "",
         {7, 2}},
        {"down", {Status(3)}, ReplyOutcome::kFailed, 0, 0, false, "", {6, 2}},
        {"invalid security type", {Status(4)}, ReplyOutcome::kFailed, 0, 0, false, "", {5, 2}},
        {"service error", {Status(9)}, ReplyOutcome::kFailed, 0, 0, false, "", {5, 2}},
        {"another status", {Status(7)}, ReplyOutcome::kFailed, 0, 0, false, "", {5, 2}},
        {"an ODL, then busy",
         {Odl(kOdlA), Status(2)},
         ReplyOutcome::kRepost,
         1,
         0,
         false,
         kOdlA,
         {6, 2}},
        {"an ODL, then a message of another service",
         {Odl(kOdlA), Message(7, 0, "x")},
         ReplyOutcome::kNoUpdate,
         0,
         1,
         false,
         kOdlA,
         {5, 2}},
        {"an empty packet, then a manifest",
         {EmptyPacket(), Manifest(kManifest)},
         ReplyOutcome::kNoUpdate,
         0,
         1,
         false,
         "",
         {6, 2}},
        {"a refused header, then a manifest",
         {RawString("CAEA/////w=="), Manifest(kManifest)},
         ReplyOutcome::kNoUpdate,
         0,
         1,
         false,
         "",
         {5, 2}},
        {"no base64, then a manifest",
         {RawString("#!"), Manifest(kManifest)},
         ReplyOutcome::kManifest,
         0,
         0,
         true,
         "",
         {5, 2}},
        {"a manifest only signed",
         {Secured(Manifest(kManifest), 2)},
         ReplyOutcome::kNoUpdate,
         0,
         1,
         false,
         "",
         {5, 2}},
        {"a plain ODL", {Secured(Odl(kOdlA), 0)}, ReplyOutcome::kNoUpdate, 0, 1, false, "", {5, 2}},
        {"a tampered manifest",
         {cu_test::Tampered(Manifest(kManifest))},
         ReplyOutcome::kNoUpdate,
         0,
         1,
         false,
         "",
         {5, 2}},
        {"a status code without the response flag",
         {[] {
             // The same code as the busy case with other flags: it must neither ask for a repost
             // nor move the counter, which stays at {5, 2} instead of {6, 2}.
             ReplyPacket p = Status(2);
             p.flags = 0x09;
             return p;
         }()},
         ReplyOutcome::kFailed,
         0,
         0,
         false,
         "",
         {5, 2}},
        {"ids of the status messages only",
         {IdList({{1, 20, 4}})},
         ReplyOutcome::kFailed,
         0,
         0,
         false,
         "",
         {5, 2}},
        {"no packet", {}, ReplyOutcome::kFailed, 0, 0, false, "", {5, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Run again for each case, since an ODL, a manifest or a raised counter left by the case
        // before would falsify this one.
        SetUp();
        update_.Reset();
        // Compared by name so that a mismatch shows the two outcomes in words.
        EXPECT_EQ(OVRA_ReplyOutcomeName(Decode(c.packets)), OVRA_ReplyOutcomeName(c.outcome));
        EXPECT_EQ(update_.reposts, c.reposts);
        EXPECT_EQ(update_.noUpdates, c.noUpdates);
        EXPECT_EQ(Exists(kCuManifestFile), c.manifest);
        if (c.manifest) {
            EXPECT_EQ(ReadFile(kCuManifestFile), kManifest);
        }
        // A case without an ODL expects empty text here.
        EXPECT_EQ(ReadFile(kCuOdlFile), c.odl);
        // Any ODL makes the posted log stale; a new one the log itself.
        EXPECT_EQ(Exists(kDilBodyFile), c.odl.empty());
        EXPECT_EQ(Exists(kDilLogFile), c.odl.empty());
        const OVRA_LumoPIds ids = Ids(kLumoPIdsVehicleLog);
        EXPECT_EQ(ids.module_id, c.logIds.module_id);
        EXPECT_EQ(ids.server_id, c.logIds.server_id);
        ExpectNoIntermediates();
    }
}

TEST_F(ReplyDecoder, IdsOfTheStatusMessagesAreTakenOverWithoutARepost) {
    // The entry {1, 20, 4} moves the status pair from {9, 2} to {21, 4}. None of the three entries
    // belongs to the log's service 4, so no repost follows and the ODL alone leads to kNoUpdate.
    EXPECT_EQ(Decode({IdList({{1, 20, 4}, {7, 1, 1}, {9, 1, 1}}), Odl(kOdlA)}),
              ReplyOutcome::kNoUpdate);
    EXPECT_EQ(update_.reposts, 0);
    EXPECT_EQ(Ids(kLumoPIdsStatus).module_id, 21u);
    EXPECT_EQ(Ids(kLumoPIdsStatus).server_id, 4u);
    EXPECT_EQ(Ids(kLumoPIdsVehicleLog).module_id, 5u);
}

TEST_F(ReplyDecoder, TheSameOdlAgainKeepsTheOneInForceAndTheLog) {
    ASSERT_EQ(Decode({Odl(kOdlA)}), ReplyOutcome::kNoUpdate);
    // The first ODL was new and took the log and its body with it; both are written again to see
    // what a repeated one does.
    WriteFile(kDilLogFile, kLog);
    WriteFile(kDilBodyFile, kBody);
    // The added line break in front must not make it a new list: the file keeps the text without
    // it, the log stays, and just the posted body goes.
    EXPECT_EQ(Decode({Odl("\n" + kOdlA)}), ReplyOutcome::kNoUpdate);
    EXPECT_EQ(ReadFile(kCuOdlFile), kOdlA);
    EXPECT_TRUE(Exists(kDilLogFile));
    EXPECT_FALSE(Exists(kDilBodyFile));
    ExpectNoIntermediates();
    // A different one replaces it and makes the log go.
    EXPECT_EQ(Decode({Odl(kOdlB)}), ReplyOutcome::kNoUpdate);
    EXPECT_EQ(ReadFile(kCuOdlFile), kOdlB);
    EXPECT_FALSE(Exists(kDilLogFile));
}

TEST_F(ReplyDecoder, RepostsAreBoundedPerExchange) {
    update_.BeginExchange();
    // Starts at 1 so that i is also the number of reposts made so far in this exchange.
    for (int i = 1; i <= kCloudMaxRepostsPerExchange; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Decode({Status(2)}), ReplyOutcome::kRepost);
        EXPECT_EQ(update_.reposts, i);
    }
    // The limit is used up, so a reply that would otherwise ask again ends as failed. Its ids
    // still count: the listed 41 sets the counter to 42, and the busy status after it makes that
    // 43.
    EXPECT_EQ(Decode({IdList({{4, 41, 7}})}), ReplyOutcome::kFailed);
    EXPECT_EQ(Decode({Status(2)}), ReplyOutcome::kFailed);
    EXPECT_EQ(update_.reposts, kCloudMaxRepostsPerExchange);
    // The ids are taken over all the same; a new exchange may ask again.
    EXPECT_EQ(Ids(kLumoPIdsVehicleLog).module_id, 42u + 1u);
    // A new exchange gives the limit back but leaves the id counters as they are.
    update_.BeginExchange();
    EXPECT_EQ(Decode({Status(2)}), ReplyOutcome::kRepost);
    // A repost that can't be made ends the exchange.
    update_.repostResult = -2;
    EXPECT_EQ(Decode({Status(2)}), ReplyOutcome::kFailed);
}

TEST_F(ReplyDecoder, RepliesThatAreNotTheCloudsEndAsFailedAndTouchNothing) {
    const std::string manifestReply = BuildReply({Manifest(kManifest)});
    std::string spaced = manifestReply;
    // The same reply laid out with blanks, as any JSON writer may.
    spaced.insert(spaced.find(':') + 1, " \n ");
    spaced.insert(1, " ");
    EXPECT_EQ(Decode(spaced), ReplyOutcome::kManifest);
    // Removed so that the checks below can't be met by this manifest; the assertion also proves
    // that the spaced reply had written it.
    ASSERT_EQ(::remove(kCuManifestFile), 0);

    // An empty body, a gateway's error page, a reply cut short by two characters, a valid reply
    // wrapped in an array or nested in another object, and 65536 commas. The wrapped ones hold a
    // good manifest, which must not be found at the wrong depth.
    const std::string cases[] = {
        "",
        "<html><body>502 Bad Gateway</body></html>",
        manifestReply.substr(0, manifestReply.size() - 2),
        "[" + manifestReply + "]",
        "{\"data\":" + manifestReply + "}",
        std::string(1 << 16, ','),
    };
    for (const std::string& body : cases) {
        // Cut to 40 characters to keep the long run of commas out of the test's output.
        SCOPED_TRACE(body.substr(0, 40));
        EXPECT_EQ(Decode(body), ReplyOutcome::kFailed);
        EXPECT_FALSE(Exists(kCuManifestFile));
        EXPECT_TRUE(Exists(kDilBodyFile));
    }
    // Covers the spaced reply too, as a manifest causes neither a repost nor a no-update.
    EXPECT_EQ(update_.reposts + update_.noUpdates, 0);
    // No reply file at all.
    ASSERT_EQ(::remove(kCuReplyFile), 0);
    // A missing file is an outcome of its own for the caller, kFailed, while the decoding step
    // called directly reports -2.
    EXPECT_EQ(update_.DecodeCloudReply(nullptr, kCuReplyFile), ReplyOutcome::kFailed);
    EXPECT_EQ(update_.Base64_Decode_ODL(nullptr, kCuReplyFile), -2);
}

TEST_F(ReplyDecoder, AKeyThatCantBeReadStopsTheReplyAsFailed) {
    // Built while the device is still there, because the builder needs the unit's keys as well.
    const std::string reply = BuildReply({Odl(kOdlA), Manifest(kManifest)});
    // The store's device goes away after the cloud has answered.
    ASSERT_EQ(::rename("/dev/hd0", "/dev/hd0.away"), 0);
    const ReplyOutcome outcome = Decode(reply);
    // Put back before the outcome is checked, so that a failing check can't leave later tests
    // without the device.
    ASSERT_EQ(::rename("/dev/hd0.away", "/dev/hd0"), 0);
    // Unlike a tampered packet, which ends as no update, an unreadable key says nothing about the
    // reply, so no no-update may be counted and neither file may appear.
    EXPECT_EQ(outcome, ReplyOutcome::kFailed);
    EXPECT_EQ(update_.reposts + update_.noUpdates, 0);
    EXPECT_FALSE(Exists(kCuOdlFile));
    EXPECT_FALSE(Exists(kCuManifestFile));
}

}  // namespace
