// The ODL reader against documents of every shape, the hostile ones it must
// refuse, and the reference ODL it writes; the probes it sends reach a
// diagnostic-service queue held by the test.
#include "vehicle_data/odl/odl_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/kxlog.h"
#include "tests/common/odl_samples.h"
#include "tests/common/test_files.h"
#include "tests/dil/dil_test_support.h"
#include "vehicle_data/dil/dil_cache.h"
#include "vehicle_data/interrogation/outbound_answer.h"
#include "vehicle_data/odl/odl_tree.h"
#include "vehicle_data/odl/reference_odl.h"

using dil_test::DiagCapture;
using dil_test::Uds;

namespace {

// One path serves all the reads here: each call of Read overwrites the document the previous one
// left.
const std::string kOdl = "/fs/images/ovra_cache/test_odl.xml";

// Goes through the disk on purpose, so the reader's handling of the file is tested along with its
// parsing. Returns the reader's own result: 0 when the tree was filled, -2 when the document was
// refused.
int Read(odl_parsing* tree, const std::string& text) {
    dil_test::WriteFile(kOdl, text);
    return OVRA_parse_ODL_xml(tree, kOdl.c_str());
}

// Counts the node records in the tree, with repeated and unusable addresses included. EcuCount()
// differs: it merges nodes of the same id and leaves out those that were not probed.
size_t Nodes(const odl_parsing& t) {
    size_t n = 0;
    for (const auto& net : t.networks) {
        for (const auto& c : net.categories) {
            n += c.nodes.size();
        }
    }
    return n;
}

// The local date as YYYY-MM-DD, ten characters and the terminator, which fit the 16 bytes.
std::string Today() {
    char text[16];
    const time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::strftime(text, sizeof(text), "%F", &local);
    return text;
}

// Root of another name, comments, foreign elements, text between elements,
// namespaced and plain attributes, repeated children and references.
const char* kShapes = R"(<?xml version="1.0"?>
<Anything xmlns:d2p1="urn:varnek/Vehicle/Module/Information/v3.0" xmlns:o="urn:other">
  <!-- a comment -->
  <o:Unrelated>text</o:Unrelated>
  <d2p1:Network d2p1:NetworkName="HS-CAN" DLCName="SAE J1962" d2p1:Pins="6,14">
    <d2p1:SpecificationCategory type="GGDS">
      stray text
      <d2p1:Node Address="1a" d2p1:NetworkName="HS-CAN">
        <d2p1:ECUAcronym Acronym="A&amp;B" HasConditionBasedOnDTC="N">
          <d2p1:Gateway/>
          <d2p1:Gateway><d2p1:GatewayType>CGW</d2p1:GatewayType><d2p1:GatewayNodeID>716</d2p1:GatewayNodeID></d2p1:Gateway>
          <d2p1:OptimizedDID><d2p1:DID>DE00</d2p1:DID><d2p1:DIDDescription>first</d2p1:DIDDescription><d2p1:DIDDescription>second &lt;2&gt;</d2p1:DIDDescription><d2p1:DirectConfigurationDIDFlag>Y</d2p1:DirectConfigurationDIDFlag></d2p1:OptimizedDID>
          <d2p1:OptimizedDID><d2p1:DID>F190</d2p1:DID><d2p1:DIDFormat/></d2p1:OptimizedDID>
          <d2p1:IgnoreDIDs><d2p1:IgnoreDID>1</d2p1:IgnoreDID><d2p1:IgnoreDID>2</d2p1:IgnoreDID><d2p1:IgnoreDID>3</d2p1:IgnoreDID></d2p1:IgnoreDIDs>
          <d2p1:IgnoreDIDs><d2p1:IgnoreDID>4</d2p1:IgnoreDID><d2p1:IgnoreDID>&#x35;</d2p1:IgnoreDID></d2p1:IgnoreDIDs>
        </d2p1:ECUAcronym>
      </d2p1:Node>
    </d2p1:SpecificationCategory>
  </d2p1:Network>
</Anything>
)";

// Walks kShapes from the network down to the DIDs. The queue is held because an ECU is listed only
// when its probe could be sent, and the last two checks need that one ECU.
TEST(OdlReader, ReadsEveryFieldByLocalName) {
    DiagCapture diag;
    ASSERT_TRUE(diag.Ok());
    odl_parsing tree;
    ASSERT_EQ(Read(&tree, kShapes), 0);
    ASSERT_EQ(tree.networks.size(), 1u);
    const odl_network& n = tree.networks[0];
    EXPECT_EQ(n.NetworkName, "HS-CAN") << "an attribute in the d2p1 namespace is found";
    EXPECT_EQ(n.DLCName, "SAE J1962");
    EXPECT_EQ(n.Pins, "6,14");
    // An attribute the document lacks reads as an empty string and does not make the read fail.
    EXPECT_EQ(n.NetworkProtocol, "");
    ASSERT_EQ(n.categories.size(), 1u);
    EXPECT_EQ(n.categories[0].type, "GGDS");
    ASSERT_EQ(n.categories[0].nodes.size(), 1u);
    const odl_node& node = n.categories[0].nodes[0];
    EXPECT_EQ(node.Address, "1a");
    // The address is hexadecimal text in either case: "1a" gives 0x1A, while the node keeps the
    // text as written.
    EXPECT_EQ(OVRA_ODL_EcuId(node.Address), 0x1Au);
    EXPECT_EQ(node.available, 0);
    EXPECT_TRUE(node.dtcs.empty());
    ASSERT_EQ(node.acronyms.size(), 1u);
    const odl_acronym& a = node.acronyms[0];
    EXPECT_EQ(a.Acronym, "A&B");
    EXPECT_EQ(a.DiagnosticSpecificationResponse, "");
    ASSERT_EQ(a.gateways.size(), 2u) << "a Gateway without children still counts";
    EXPECT_EQ(a.gateways[0].GatewayType, "");
    EXPECT_EQ(a.gateways[0].GatewayNodeID, "");
    EXPECT_EQ(a.gateways[1].GatewayType, "CGW");
    EXPECT_EQ(a.gateways[1].GatewayNodeID, "716");
    ASSERT_EQ(a.dids.size(), 2u);
    EXPECT_EQ(a.dids[0].DID, "DE00");
    EXPECT_EQ(a.dids[0].DIDDescription, "second <2>") << "the later child replaces the earlier";
    EXPECT_EQ(a.dids[0].DIDFormat, "") << "no DIDFormat element: an empty field";
    EXPECT_EQ(a.dids[0].DirectConfigurationDIDFlag, "Y");
    EXPECT_EQ(a.dids[1].DIDFormat, "") << "an empty element: an empty field";
    // The second block replaces the first instead of adding to it, so 1, 2 and 3 are gone. The
    // character reference &#x35; is the digit 5.
    EXPECT_EQ(a.ignoreDids, (std::vector<std::string>{"4", "5"})) << "the last IgnoreDIDs holds";
    ASSERT_EQ(tree.EcuCount(), 1);
    EXPECT_EQ(tree.ecus[0].id, 0x1Au);
}

// Writes the same networks once with the d2p1 prefix and once without, then compares the two trees
// field by field. Three networks of two nodes with different addresses must give six ECUs in both.
TEST(OdlReader, PrefixOrDefaultNamespaceReadTheSame) {
    DiagCapture diag;
    // Both documents come from this one list, so a difference between the trees can only come from
    // the way the names are written.
    const auto networks = odl_sample::Spread(3, 2, 0x720);
    odl_parsing prefixed;
    odl_parsing plain;
    ASSERT_EQ(Read(&prefixed, odl_sample::Document(networks, true)), 0);
    ASSERT_EQ(Read(&plain, odl_sample::Document(networks, false)), 0);
    ASSERT_EQ(prefixed.networks.size(), 3u);
    ASSERT_EQ(plain.networks.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const odl_network& p = prefixed.networks[i];
        const odl_network& q = plain.networks[i];
        EXPECT_EQ(p.NetworkName, q.NetworkName);
        EXPECT_EQ(p.NetworkName, "CAN-" + std::to_string(i + 1));
        ASSERT_EQ(p.categories.size(), 1u);
        ASSERT_EQ(q.categories.size(), 1u);
        ASSERT_EQ(p.categories[0].nodes.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            const odl_node& a = p.categories[0].nodes[k];
            const odl_node& b = q.categories[0].nodes[k];
            EXPECT_EQ(a.Address, b.Address);
            EXPECT_EQ(a.NetworkName, b.NetworkName);
            ASSERT_EQ(a.acronyms.size(), 1u);
            ASSERT_EQ(b.acronyms.size(), 1u);
            ASSERT_EQ(a.acronyms[0].dids.size(), 2u);
            EXPECT_EQ(a.acronyms[0].dids[1].DID, b.acronyms[0].dids[1].DID);
            EXPECT_EQ(a.acronyms[0].dids[1].DIDFormat, "ASCII");
        }
    }
    EXPECT_EQ(prefixed.EcuCount(), 6);
    EXPECT_EQ(plain.EcuCount(), 6);
}

// Follows six nodes to three probes. 7D0 and 7d0 are the same id, "zz" and the empty address give
// none, and the eleven-digit address exceeds 32 bits. That leaves 7D0, 726 and the largest id, in
// the order they first appear.
TEST(OdlReader, ProbesEachEcuOnceInDocumentOrderThenAsksForTheDataBlob) {
    DiagCapture diag;
    ASSERT_TRUE(diag.Ok());
    odl_sample::Network a{"HS-CAN", {{"7D0", 1}, {"726", 1}, {"zz", 1}}};
    odl_sample::Network b{"MS-CAN", {{"7d0", 1}, {"", 1}, {"12345678901", 1}}};
    odl_parsing tree;
    ASSERT_EQ(Read(&tree, odl_sample::Document({a, b})), 0);
    EXPECT_EQ(Nodes(tree), 6u) << "every node stays in the tree";
    ASSERT_EQ(tree.EcuCount(), 3) << "7D0 twice is one ECU; no address, no probe";
    EXPECT_EQ(tree.ecus[0].id, 0x7D0u);
    // Both nodes with this address hang on the one ECU, although they sit in different networks.
    EXPECT_EQ(tree.ecus[0].nodes.size(), 2u);
    EXPECT_EQ(tree.ecus[1].id, 0x726u);
    EXPECT_EQ(tree.ecus[2].id, 0xFFFFFFFFu) << "beyond 32 bits reads as the largest id";
    // One bit for each data-blob request that was sent: four requests set the low four bits, 0x0F.
    EXPECT_EQ(tree.dataBlobRequests, 0x0F);

    const auto requests = diag.Requests();
    // Three probes and four data-blob requests. The exact count also shows that the repeated
    // address and the two unusable ones sent nothing.
    ASSERT_EQ(requests.size(), 7u);
    const uint32_t probeIds[] = {0x7D0, 0x726, 0xFFFFFFFF};
    // The target is the low byte of the id: 0x7D0 gives 0xD0, 0x726 gives 0x26. Different ids can
    // share that byte, while the AppID carries the id in full.
    const uint8_t targets[] = {0xD0, 0x26, 0xFF};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Uds(requests[i]), "22D100");
        EXPECT_EQ(uint32_t{requests[i].AppID}, probeIds[i]);
        EXPECT_EQ(requests[i].TargetAddress, targets[i]);
        EXPECT_EQ(requests[i].SourceAddress, 0xD0);
        EXPECT_STREQ(requests[i].appName, "USBUPDT_MID");
    }
    const char* blob[] = {"22F111", "22F113", "22F188", "22D704"};
    // The data-blob requests start at index 3, after the last probe. They all go to 0xD0, whatever
    // ECUs the document names, and are told apart by their AppIDs.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Uds(requests[3 + i]), blob[i]);
        EXPECT_EQ(uint32_t{requests[3 + i].AppID}, kDataBlobAppIds[i]);
        EXPECT_EQ(requests[3 + i].TargetAddress, 0xD0);
    }
}

// A document with no network is a success, not a refusal: the result is 0, and the four requests
// that don't depend on its content still go out.
TEST(OdlReader, AWellFormedFileWithoutNetworksStillAsksForTheDataBlob) {
    DiagCapture diag;
    odl_parsing tree;
    ASSERT_EQ(Read(&tree, "<?xml version=\"1.0\"?><OTAOptimizedDIDList/>"), 0);
    EXPECT_TRUE(tree.networks.empty());
    EXPECT_EQ(tree.EcuCount(), 0);
    EXPECT_EQ(diag.Requests().size(), 4u);
}

// Reading and sending are judged apart. The result is 0 and the three nodes stay in the tree, but
// an ECU or a data-blob bit is recorded only after a successful send, so both stay at zero.
TEST(OdlReader, WithoutTheServiceNoProbeCounts) {
    odl_parsing tree;  // no diagnostic service queue: every send fails
    ASSERT_EQ(Read(&tree, odl_sample::Document(odl_sample::Spread(1, 3, 0x720))), 0);
    EXPECT_EQ(Nodes(tree), 3u);
    EXPECT_EQ(tree.EcuCount(), 0);
    EXPECT_EQ(tree.dataBlobRequests, 0);
}

// Each document must be refused as a whole: result -2, an empty tree and no request, even where
// the fault comes after a thousand good entries. So nothing may be sent before the whole document
// has been accepted.
TEST(OdlReader, RefusedFilesLeaveAnEmptyTreeAndSendNothing) {
    const std::string secret = "/fs/rwdata/odl_secret.txt";
    // A marker to search for: if an external entity or DTD were loaded and its content logged,
    // this text would show up in the captured lines.
    const std::string secretText = "SECRET-7f3a";
    qel_test::WriteFile(secret, secretText);
    std::string nested =
        "<?xml version=\"1.0\"?><OTAOptimizedDIDList><Network><SpecificationCategory><Node "
        "Address=\"1\"><ECUAcronym><IgnoreDIDs>";
    std::string full = nested;
    // 1001 entries are one more than the list takes; ListsMayHoldTheirCapacity shows that 1000
    // still pass.
    for (int i = 0; i < 1001; ++i) {
        full += "<IgnoreDID>" + std::to_string(i) + "</IgnoreDID>";
    }
    full +=
        "</IgnoreDIDs></ECUAcronym></Node></SpecificationCategory></Network></OTAOptimizedDIDList>";
    std::string networks = "<?xml version=\"1.0\"?><OTAOptimizedDIDList>";
    // Empty elements are enough here, because a network counts towards the limit even without
    // attributes or children.
    for (int i = 0; i < 1001; ++i) {
        networks += "<Network/>";
    }
    networks += "</OTAOptimizedDIDList>";
    struct Case {
        const char* what;
        std::string text;
    };
    // The last case needs no odd content: its comment alone is 16 x 1024 x 1024 characters, so the
    // tags around it push the document over 16 MiB.
    const Case cases[] = {
        {"malformed", odl_sample::Malformed()},
        {"empty", ""},
        {"external entity", odl_sample::ExternalEntity(secret)},
        {"entity bomb", odl_sample::EntityBomb()},
        {"doctype alone",
         "<?xml version=\"1.0\"?><!DOCTYPE OTAOptimizedDIDList><OTAOptimizedDIDList/>"},
        {"external DTD", "<?xml version=\"1.0\"?><!DOCTYPE OTAOptimizedDIDList SYSTEM \"file://" +
                             secret + "\"><OTAOptimizedDIDList/>"},
        {"undeclared entity", "<?xml version=\"1.0\"?><OTAOptimizedDIDList a=\"&x;\"/>"},
        {"1001 nodes", odl_sample::OverCapacity()},
        {"1001 IgnoreDIDs", full},
        {"1001 networks", networks},
        {"larger than 16 MiB", "<?xml version=\"1.0\"?><OTAOptimizedDIDList><!--" +
                                   std::string(16u << 20, 'x') + "--></OTAOptimizedDIDList>"},
    };
    DiagCapture diag;
    ASSERT_TRUE(diag.Ok());
    // Opened before the loop and read after it, so the lines of every case are searched.
    qel::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        odl_parsing tree;
        tree.networks.resize(2);  // an earlier read's records go
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Read(&tree, c.text), -2);
        // A generous bound that is there for the entity bomb: it must be refused early, not
        // expanded first.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_TRUE(tree.networks.empty());
        EXPECT_EQ(tree.EcuCount(), 0);
        // Requests() waits 100 ms for a late message, so a request sent just before the refusal
        // would be seen too.
        EXPECT_TRUE(diag.Requests().empty());
    }
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find(secretText), std::string::npos) << line;
    }
    // A folder in place of the file is no ODL either.
    odl_parsing tree;
    // Opening a folder can succeed where reading it fails, so this is a different path from the
    // missing file below. Both must end in -2.
    std::filesystem::create_directories("/fs/images/ovra_cache/odl_folder.xml");
    EXPECT_EQ(OVRA_parse_ODL_xml(&tree, "/fs/images/ovra_cache/odl_folder.xml"), -2);
    EXPECT_EQ(OVRA_parse_ODL_xml(&tree, "/fs/images/ovra_cache/missing.xml"), -2);
}

// The counterpart of the 1001-entry case above: exactly 1000 entries are accepted and all are
// kept. The text is handed over in memory, with its size, so no file is involved.
TEST(OdlReader, ListsMayHoldTheirCapacity) {
    std::string text =
        "<?xml version=\"1.0\"?><OTAOptimizedDIDList><Network><SpecificationCategory><Node "
        "Address=\"1\"><ECUAcronym><IgnoreDIDs>";
    for (int i = 0; i < 1000; ++i) {
        text += "<IgnoreDID>" + std::to_string(i) + "</IgnoreDID>";
    }
    text +=
        "</IgnoreDIDs></ECUAcronym></Node></SpecificationCategory></Network></OTAOptimizedDIDList>";
    odl_parsing tree;
    ASSERT_EQ(OVRA_ODL_ReadTree(&tree, text.data(), text.size()), 0);
    EXPECT_EQ(tree.networks[0].categories[0].nodes[0].acronyms[0].ignoreDids.size(), 1000u);
}

// Compares the written reference with a stored copy whose date is a placeholder, has xmllint
// confirm that it is well formed, then reads it back with the unit's own reader.
TEST(ReferenceOdl, IsTheDocumentByteForByte) {
    // The date is taken before and after the writing, since midnight may pass in between; either
    // one is accepted below.
    std::string before = Today();
    ASSERT_EQ(OVRA_Create_Reference_ODL(), 0);
    std::string after = Today();
    std::string expected =
        qel_test::ReadFile(std::string(QUARV_SOURCE_DIR) + "/tests/dil/data/reference_odl.xml");
    ASSERT_FALSE(expected.empty());
    const std::string written = qel_test::ReadFile(kOvraReferenceOdl);
    const size_t at = expected.find("@DATE@");
    ASSERT_NE(at, std::string::npos);
    // The copy must be made while the placeholder is still in place. Both replacements then use
    // the same position and the six characters of @DATE@.
    std::string withBefore = expected;
    withBefore.replace(at, 6, before);
    expected.replace(at, 6, after);
    EXPECT_TRUE(written == expected || written == withBefore) << written;
    // The document is written under a temporary name first; after a success that name must be
    // gone.
    EXPECT_FALSE(qel_test::Exists(kOvraReferenceOdlTemp));
    std::string err;
    EXPECT_EQ(qel_test::Run({"xmllint", "--noout", "--nonet", kOvraReferenceOdl}, nullptr, &err), 0)
        << err;

    DiagCapture diag;
    odl_parsing tree;
    ASSERT_EQ(OVRA_parse_ODL_xml(&tree, kOvraReferenceOdl), 0);
    ASSERT_EQ(tree.networks.size(), 1u);
    ASSERT_EQ(tree.networks[0].categories.size(), 1u);
    ASSERT_EQ(tree.networks[0].categories[0].nodes.size(), 1u);
    const odl_node& node = tree.networks[0].categories[0].nodes[0];
    EXPECT_EQ(OVRA_ODL_EcuId(node.Address), 0x7D0u);
    ASSERT_EQ(node.acronyms.size(), 1u);
    const odl_acronym& a = node.acronyms[0];
    ASSERT_EQ(a.gateways.size(), 1u);
    EXPECT_EQ(a.gateways[0].GatewayType, "NONE");
    EXPECT_EQ(a.gateways[0].GatewayNodeID, "");
    ASSERT_EQ(a.dids.size(), 23u);
    EXPECT_TRUE(a.ignoreDids.empty());
    int directConfiguration = 0;
    for (const odl_did& d : a.dids) {
        // With a start position of 0, rfind can match only at the beginning, so this picks the
        // DIDs whose text starts with DE.
        if (d.DID.rfind("DE", 0) == 0) {
            EXPECT_EQ(d.DIDFormat, "") << d.DID;
            EXPECT_EQ(d.DIDResponseLength, "") << d.DID;
            directConfiguration += d.DirectConfigurationDIDFlag == "Y" ? 1 : 0;
            // Compares two truths, so it fails both when DE01 lacks the N and when another DE
            // entry has it.
            EXPECT_EQ(d.DirectConfigurationDIDFlag == "N", d.DID == "DE01") << d.DID;
        }
    }
    EXPECT_EQ(directConfiguration, 6);
    const auto requests = diag.Requests();
    // The single node gives one probe, and the four data-blob requests follow it.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].TargetAddress, 0xD0) << "the unit's own node";
}

// First an existing reference must be overwritten, then a failed save must return -2 and leave no
// reference behind.
TEST(ReferenceOdl, ReplacesAnOldOneAndFailsWhenItCannotBeSaved) {
    qel_test::WriteFile(kOvraReferenceOdl, "old");
    ASSERT_EQ(OVRA_Create_Reference_ODL(), 0);
    EXPECT_NE(qel_test::ReadFile(kOvraReferenceOdl), "old");

    // The temporary name is taken by a folder: nothing is saved, nothing renamed.
    dil_test::RemoveFile(kOvraReferenceOdl);
    std::filesystem::create_directories(kOvraReferenceOdlTemp);
    // With something inside, the folder can't be cleared away by a plain remove, so the temporary
    // name stays taken.
    qel_test::WriteFile(std::string(kOvraReferenceOdlTemp) + "/keep", "x");
    EXPECT_EQ(OVRA_Create_Reference_ODL(), -2);
    EXPECT_FALSE(qel_test::Exists(kOvraReferenceOdl));
    // Frees the name again, with the folder's content; left in place, it would make later tests
    // that write the reference fail.
    dil_test::RemoveFile(kOvraReferenceOdlTemp);
}

// Each source names a different ECU, 701 for the cloud's, 702 for the default and 7D0 for the
// reference, so the id found in the tree tells which document was used.
TEST(OdlChoice, CacheThenDefaultThenReference) {
    DiagCapture diag;
    dil_test::RemoveFile(kOvraCacheOdl);
    dil_test::RemoveFile(kOvraDefaultOdl);
    dil_test::RemoveFile(kOvraReferenceOdl);
    // Shared by all cases, so each parse must also clear what the one before left; otherwise
    // EcuCount() would exceed 1.
    odl_parsing tree;
    const std::string cache = odl_sample::Document({{"HS-CAN", {{"701", 1}}}});
    const std::string fallback = odl_sample::Document({{"HS-CAN", {{"702", 1}}}});
    struct Case {
        const char* what;
        const char* cacheText;  // null: no file
        const char* defaultText;
        uint32_t ecu;
    };
    const Case cases[] = {
        {"the cloud's", cache.c_str(), fallback.c_str(), 0x701},
        {"the default one when the cloud's can't be read", "<broken", fallback.c_str(), 0x702},
        {"the default one when the cloud's is missing", nullptr, fallback.c_str(), 0x702},
        {"the reference when both can't be read", "<broken", "<broken", 0x7D0},
        {"the reference when both are missing", nullptr, nullptr, 0x7D0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All three are removed for each case, as a document left by the case before would be
        // chosen in place of the one under test.
        dil_test::RemoveFile(kOvraCacheOdl);
        dil_test::RemoveFile(kOvraDefaultOdl);
        dil_test::RemoveFile(kOvraReferenceOdl);
        if (c.cacheText != nullptr) {
            dil_test::WriteFile(kOvraCacheOdl, c.cacheText);
        }
        if (c.defaultText != nullptr) {
            dil_test::WriteFile(kOvraDefaultOdl, c.defaultText);
        }
        ASSERT_EQ(OVRA_Parse_ODL(&tree), 0);
        ASSERT_EQ(tree.EcuCount(), 1);
        EXPECT_EQ(tree.ecus[0].id, c.ecu);
        // The reference is written only when it is needed: it must exist in the two cases that end
        // at 7D0 and be absent in the others.
        EXPECT_EQ(qel_test::Exists(kOvraReferenceOdl), c.ecu == 0x7D0);
        // A broken document tried first must add no requests, so the count is the same for every
        // case. Reading them also empties the queue for the next case.
        EXPECT_EQ(diag.Requests().size(), 5u) << "one probe, four data-blob requests";
    }
    EXPECT_EQ(OVRA_Parse_ODL(nullptr), -2);
    dil_test::RemoveFile(kOvraDefaultOdl);
}

}  // namespace
