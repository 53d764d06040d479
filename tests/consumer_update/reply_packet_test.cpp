// One packet of a cloud reply, built by the fake cloud's builder under the
// unit's keys and decoded in memory: what it carries by service, command,
// protection and leading text, and the packets refused before anything is
// allocated from them.
#include "consumer_update/cloud/reply_packet.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/consumer_update/cloud_support.h"

namespace {

using namespace quarv_cloud;
using cu_test::DecodeOne;
using cu_test::Keyed;
using cu_test::Secured;
using cu_test::Tampered;

// Starts with the XML declaration, which is what makes a packet an ODL; the row without one,
// "<list>xml</list>", comes out as kOther.
const std::string kOdl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OTAOptimizedDIDList/>\n";
// A manifest that names "xml" in a package: it is still a manifest.
const std::string kManifest =
    "[LUMOGen3.0_CU]\nItem1=http://cdn.example/maps_xml_2024.tar.gz\nOptions=SilentInstall\n";

// Works on its own copy of the packet and replaces the flags outright, so a caller has to name
// every flag it wants kept.
ReplyPacket WithFlags(ReplyPacket p, int flags) {
    p.flags = flags;
    return p;
}

ReplyPacket NoPayload(ReplyPacket p) {
    p.noPayload = true;
    return p;
}

// The builder and the decoder both work under the unit's keys, so they are written before each
// test. The id-list parser needs none, hence its plain TEST.
class CloudPacketTest : public ::testing::Test {
  protected:
    void SetUp() override { cu_test::WriteUnitKeys(); }
};

TEST_F(CloudPacketTest, KindByServiceCommandProtectionAndLeadingText) {
    // Two status rows leave out one flag at a time: 0x08 | 0x01 = 0x09 lacks the response bit
    // 0x10, and 0x10 | 0x01 = 0x11 lacks the high-bandwidth bit 0x08. Both must end as kOther, so
    // neither flag alone makes a status.
    constexpr int kHigh = 0x08, kEsn = 0x01, kResp = 0x10;
    struct Case {
        const char* what;
        ReplyPacket packet;
        CloudPacketKind kind;
        std::string content;  // of an ODL or a manifest
        uint32_t codecResult;
    } cases[] = {
        {"signed ODL", Odl(kOdl), CloudPacketKind::kOdl, kOdl, 0},
        {"encrypted and signed ODL", Secured(Odl(kOdl), 3), CloudPacketKind::kOdl, kOdl, 0},
        {"plain ODL", Secured(Odl(kOdl), 0), CloudPacketKind::kInsecureOdl, kOdl, 0},
        {"encrypted ODL without tag", Secured(Odl(kOdl), 1), CloudPacketKind::kInsecureOdl, kOdl,
         0},
        {"ODL after a byte-order mark and blanks", Odl("\xEF\xBB\xBF \r\n\t" + kOdl),
         CloudPacketKind::kOdl, kOdl, 0},
        {"ODL under the last key", Keyed(Odl(kOdl), 7), CloudPacketKind::kOdl, kOdl, 0},
        {"manifest naming xml", Manifest(kManifest), CloudPacketKind::kManifest, kManifest, 0},
        {"manifest after blanks", Manifest("\n  " + kManifest), CloudPacketKind::kManifest,
         kManifest, 0},
        {"manifest only signed", Secured(Manifest(kManifest), 2),
         CloudPacketKind::kInsecureManifest, kManifest, 0},
        {"XML without its declaration", Odl("<list>xml</list>"), CloudPacketKind::kOther, "", 0},
        {"vehicle-log service, another command", Message(4, 1, kOdl), CloudPacketKind::kOther, "",
         0},
        {"status with both flags", Status(2), CloudPacketKind::kStatus, "", 0},
        {"status code without the response flag", WithFlags(Status(2), kHigh | kEsn),
         CloudPacketKind::kOther, "", 0},
        {"status code without the high-bandwidth flag", WithFlags(Status(2), kResp | kEsn),
         CloudPacketKind::kOther, "", 0},
        {"tampered ODL", Tampered(Odl(kOdl)), CloudPacketKind::kRefused, "", LUMOP_TAG_MISMATCH},
        {"tampered manifest", Tampered(Manifest(kManifest)), CloudPacketKind::kRefused, "",
         LUMOP_TAG_MISMATCH},
        {"tampered message of another service", Tampered(Message(7, 0, "x")),
         CloudPacketKind::kOther, "", LUMOP_TAG_MISMATCH},
        {"no payload", NoPayload(Message(1, 0, "")), CloudPacketKind::kNoPayload, "", 0},
        {"empty", EmptyPacket(), CloudPacketKind::kEmpty, "", 0},
        {"no base64", RawString("not base64!"), CloudPacketKind::kNotBase64, "", 0},
        {"base64 with a line break", RawString("QUJD\nQUJD"), CloudPacketKind::kNotBase64, "", 0},
        {"protocol version 2", RawString("QUJD"), CloudPacketKind::kHeaderRefused, "", 0},
        // A high-bandwidth header announcing 4 GiB in a 7-byte message.
        {"size beyond the message", RawString("CAEA/////w=="), CloudPacketKind::kHeaderRefused, "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CloudPacket p = DecodeOne(c.packet);
        // Compared as int so that a failure prints readable numbers for the scoped enum.
        EXPECT_EQ(static_cast<int>(p.kind), static_cast<int>(c.kind));
        EXPECT_EQ(p.codecResult, c.codecResult);
        // Rows with empty content make no claim about Content(); only ODL and manifest rows, the
        // insecure kinds included, compare the text.
        if (!c.content.empty()) {
            EXPECT_EQ(p.Content(), c.content);
        }
        // A refused header must leave the payload empty, since its announced size can exceed the
        // message and nothing may be allocated from it.
        if (c.kind == CloudPacketKind::kHeaderRefused) {
            EXPECT_TRUE(p.payload.empty());
        }
    }
}

TEST_F(CloudPacketTest, IdListsStatusCodesAndKeysAsTheHeaderNamesThem) {
    // Each triple is service, module id, server id. The value 0xFFFFFFF0 shows that a module id
    // keeps all 32 bits and is not taken as negative.
    const CloudPacket ids = DecodeOne(IdList({{4, 41, 7}, {1, 0xFFFFFFF0u, 3}, {7, 1, 2}}));
    ASSERT_EQ(ids.kind, CloudPacketKind::kIdList);
    ASSERT_EQ(ids.ids.size(), 3u);
    EXPECT_EQ(ids.ids[0].service, 4);
    EXPECT_EQ(ids.ids[0].module_id, 41u);
    EXPECT_EQ(ids.ids[0].server_id, 7u);
    EXPECT_EQ(ids.ids[1].module_id, 0xFFFFFFF0u);
    EXPECT_EQ(ids.ids[2].service, 7);

    // The status code travels in the header, so it is read from there and not from a payload.
    const CloudPacket busy = DecodeOne(Status(2));
    ASSERT_EQ(busy.kind, CloudPacketKind::kStatus);
    EXPECT_EQ(busy.header.status, 2);

    // The key of the store item the header names, and none when it can't be read.
    uint32_t asked = 0;
    CloudPacketHooks hooks = cu_test::UnitHooks();
    // Records which item was asked for, then reports failure, so decoding must stop at kNoKey. The
    // lambda holds a reference to asked, which has to outlive the hooks.
    hooks.readKey = [&asked](uint32_t item, uint8_t*) {
        asked = item;
        return false;
    };
    // Goes through the packet's text because DecodeOne offers no place for the test's own hooks.
    // Key number 5 in the header must ask for store item 6, one higher.
    const std::vector<std::string> texts = cu_test::PacketTexts({Keyed(Odl(kOdl), 5)});
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(OVRA_DecodeCloudPacket(texts[0], hooks).kind, CloudPacketKind::kNoKey);
    EXPECT_EQ(asked, 6u);
}

TEST(CloudIdList, EntriesBeyondThePayloadAreNotRead) {
    // The first byte claims 3 entries of 9 bytes: one for the service, four each for module id and
    // server id, high byte first. After the count and one whole entry (4, 41, 7), 4 of the 14
    // bytes remain, too few for a second, so the result has one entry.
    const uint8_t payload[] = {3, 4, 0, 0, 0, 41, 0, 0, 0, 7, 1, 0, 0, 0};
    const std::vector<CloudIdEntry> entries = OVRA_ParseIdList(payload, sizeof(payload));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].module_id, 41u);
    // With length 0 even the count byte is out of bounds, though the array behind the pointer
    // still holds entries.
    EXPECT_TRUE(OVRA_ParseIdList(payload, 0).empty());
    // Here the count rules: a whole entry follows, but a count of 0 yields none.
    const uint8_t none[] = {0, 4, 0, 0, 0, 41, 0, 0, 0, 7};
    EXPECT_TRUE(OVRA_ParseIdList(none, sizeof(none)).empty());
}

}  // namespace
