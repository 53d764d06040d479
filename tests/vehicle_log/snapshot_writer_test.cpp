// The vehicle log as the writer makes it from an ODL tree and the ECUs'
// answers (played in the test behind the unit's real answer router), checked
// by independent means: libxml2 and xmllint parse it back and validate it
// against a schema written from the log's description, the module
// certificate's holder opens its data blob, and the upload body decodes to it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "frame/ovra_globals.h"
#include "platform/bounded_copy.h"
#include "tests/common/test_files.h"
#include "tests/vehicle_log/log_check_support.h"
#include "tests/vehicle_log/snapshot_support.h"
#include "tests/vehicle_log/upload_check_support.h"
#include "tests/vehicle_log/vehicle_log_support.h"
#include "vehicle_data/blob/lumo_data.h"
#include "vehicle_data/dil/dil_log.h"
#include "vehicle_data/snapshot/dil_files.h"

namespace {

using vlog_test::EcuScript;
using vlog_test::LogDocument;
using vlog_test::OdlRow;

const std::string kDid = "//d2p1:DID[@didValue='";

class SnapshotWriter : public vlog_test::LogWriterTest {
  protected:
    void SetUp() override {
        LogWriterTest::SetUp();
        OVRA_StoreBlobText(&LumoData::btMac, std::string("a:1b:2c:3d:4e:5f"));
        OVRA_StoreBlobText(&LumoData::wifiMac, std::string(" a:1b:2c:3d:4e:5f"));
    }
    std::string Response(const LogDocument& log, const std::string& did) {
        const auto texts = log.Texts(kDid + did + "']/d2p1:Response");
        return texts.empty() ? "(none)" : texts[0];
    }
};

TEST_F(SnapshotWriter, TheUnitsNodeFromTheReferenceOdl) {
    EcuScript unit;
    unit.dids = {{0xF110, {'A', 'B', 'C'}},
                 {0xF162, {0x05, 0x07}},
                 {0xD704, {0x12, 0x34, 0x56, 0x78}},
                 {0xF188, {'S', 'W', '-', '1'}}};
    ecus_.SetEcu(0xD0, unit);
    ASSERT_EQ(Write(vlog_test::OdlText({"7D0"}, vlog_test::ReferenceRows(), "KORB"), true,
                    {5, 0x12345608}),
              0);
    ExpectSound();

    const std::string text = qel_test::ReadFile(kDilLogFile);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    const size_t d2p1 = text.find("xmlns:d2p1=\"urn:varnek/Vehicle/Module/Information/v3.0\"");
    const size_t xsi = text.find("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
    const size_t p = text.find("xmlns:p=\"urn:varnek/com/productdesign/ipp/ModuleSnapshot/v2.0\"");
    ASSERT_NE(p, std::string::npos);
    EXPECT_LT(d2p1, xsi);
    EXPECT_LT(xsi, p);
    EXPECT_NE(text.find("<p:OTAModuleSnapShot "), std::string::npos);

    LogDocument log(kDilLogFile);
    ASSERT_TRUE(log.Ok());
    std::string today;
    ASSERT_EQ(qel_test::Run({"date", "+%F"}, &today), 0);
    today.pop_back();
    EXPECT_EQ(log.Texts("/p:OTAModuleSnapShot/@version"), std::vector<std::string>{today});
    EXPECT_EQ(
        log.Texts("/p:OTAModuleSnapShot/@xsi:schemaLocation"),
        std::vector<std::string>{"urn:varnek/Vehicle/Module/Information/v3.0 ModuleSnapshot.xsd"});
    EXPECT_EQ(log.Texts("/p:OTAModuleSnapShot/p:VIN"), std::vector<std::string>{kVin});
    EXPECT_EQ(log.Texts("/p:OTAModuleSnapShot/p:ModuleName"), std::vector<std::string>{"ECU"});
    EXPECT_EQ(log.Texts("/p:OTAModuleSnapShot/p:RequestRole/d2p1:*"),
              (std::vector<std::string>{"CONSUMER", "OTA", "LUMO", "OTA"}));
    EXPECT_EQ(log.Texts("/p:OTAModuleSnapShot/p:BroadcastDTCType/d2p1:DTC/@DTCValue"),
              (std::vector<std::string>{"5", "12345608"}));
    EXPECT_EQ(log.Texts("//p:Node/d2p1:DTC/@DTCValue"),
              (std::vector<std::string>{"05", "12345608"}));
    EXPECT_EQ(log.Texts("//p:Node/@specificationCategory"), std::vector<std::string>{"GGDS"});
    EXPECT_EQ(log.Texts("//p:Node/@isFlashed"), std::vector<std::string>{"false"});
    EXPECT_EQ(log.Texts("//p:Node/d2p1:Address"), std::vector<std::string>{"7D0"});
    EXPECT_EQ(log.Texts("//d2p1:ECUAcronym/@name"), std::vector<std::string>{"KORB"});
    EXPECT_EQ(log.Texts("//d2p1:Gateway/@gatewayType"), std::vector<std::string>{"NONE"});
    EXPECT_EQ(log.Count("//d2p1:Gateway/d2p1:DID"), 23u);
    EXPECT_EQ(log.Texts("//d2p1:ODLNetwork/@d2p1:DLCName"), std::vector<std::string>{"SAE J1962"});
    EXPECT_EQ(log.Texts("//d2p1:ODLNetwork/@d2p1:Pins"), std::vector<std::string>{"6,14"});

    // The unit's own values and the ECU's answers in their formats.
    EXPECT_EQ(Response(log, "8033"), "LU5T-14G381-AA");
    EXPECT_EQ(Response(log, "8060"), std::string(768, '0'));
    EXPECT_EQ(Response(log, "F141"), vlog_test::kTestEsn);
    EXPECT_EQ(Response(log, "F1D0"), "a:1b:2c:3d:4e:5f");
    EXPECT_EQ(Response(log, "F1D1"), " a:1b:2c:3d:4e:5f");
    EXPECT_EQ(Response(log, "F110"), "ABC");
    EXPECT_EQ(Response(log, "F188"), "SW-1");
    EXPECT_EQ(Response(log, "F162"), "05");
    EXPECT_EQ(Response(log, "D704"), "12345678");
    EXPECT_EQ(Response(log, "D705"), "Blank");
    EXPECT_EQ(log.Texts(kDid + "DE00']/d2p1:IsConfig"), std::vector<std::string>{"true"});
    EXPECT_EQ(log.Texts(kDid + "DE01']/d2p1:IsConfig"), std::vector<std::string>{"false"});
    // The DE rows have no format and no length: those attributes are left out.
    EXPECT_EQ(log.Count(kDid + "DE01']/@didFormat"), 0u);
    EXPECT_EQ(log.Count(kDid + "DE01']/@responseLength"), 0u);
    EXPECT_EQ(log.Texts(kDid + "F110']/@didFormat"), std::vector<std::string>{"ASCII"});
    EXPECT_EQ(log.Texts(kDid + "F110']/@didType"), std::vector<std::string>{"row F110"});

    // Its general information and the data blob the certificate's holder opens.
    EXPECT_EQ(log.Count("//d2p1:AdditionalAttributes"), 1u);
    EXPECT_EQ(log.Texts("//d2p1:AdditionalAttributes/@vmcuVersion"),
              std::vector<std::string>{"Duvoro_DIRA_02.02.20"});
    EXPECT_EQ(log.Texts("//d2p1:PartitionHealth/@type"),
              (std::vector<std::string>{"/dev/hd0t180", "/dev/hd0t181", gact_part}));
    const auto blob = log.Texts("//d2p1:AdditionalAttributes/d2p1:LumoData");
    ASSERT_EQ(blob.size(), 1u);
    const std::vector<std::string> lines =
        vlog_test::Lines(cert_.Decrypt(vlog_test::Base64Decode(blob[0])));
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[1], kVin);
    EXPECT_EQ(lines[28], "0");
    EXPECT_EQ(lines[29].size(), 40u);

    // Local DIDs were not asked for over diagnostics; the others once each.
    const auto requests = ecus_.Requests();
    EXPECT_EQ(requests.size(), 23u - 6u);  // six of the seven local DIDs are in it
    for (const auto& r : requests) {
        EXPECT_EQ(r.first, 0xD0);
        EXPECT_NE(r.second, 0x8033);
        EXPECT_NE(r.second, 0xF1D0);
    }
}

TEST_F(SnapshotWriter, TheUnitsNodeUnavailable) {
    ASSERT_EQ(Write(vlog_test::OdlText({"7D0"}, vlog_test::ReferenceRows()), false, {5}), 0);
    ExpectSound();
    LogDocument log(kDilLogFile);
    EXPECT_EQ(log.Count("//p:BroadcastDTCType"), 0u);
    EXPECT_EQ(log.Count("//p:Node/d2p1:DTC"), 0u);
    EXPECT_EQ(Response(log, "8033"), "LU5T-14G381-AA");
    EXPECT_EQ(Response(log, "F1D0"), "a:1b:2c:3d:4e:5f");
    EXPECT_EQ(Response(log, "F110"), "Blank");
    EXPECT_EQ(Response(log, "D704"), "Blank");
    // "State Encoded" of a local DID on an unavailable node is the value itself.
    EXPECT_EQ(log.Count("//d2p1:AdditionalAttributes"), 1u);
    EXPECT_TRUE(ecus_.Requests().empty());
}

TEST_F(SnapshotWriter, AnOdlWithoutNetworks) {
    ASSERT_EQ(Write("<d2p1:OTAOptimizedDIDList "
                    "xmlns:d2p1=\"urn:varnek/Vehicle/Module/Information/v3.0\"/>",
                    true),
              0);
    ExpectSound();
    LogDocument log(kDilLogFile);
    EXPECT_EQ(log.Count("/p:OTAModuleSnapShot/*"), 3u);
    EXPECT_FALSE(qel_test::Exists("/fs/images/ovra_cache/encoded_data_blob.txt"));
}

TEST_F(SnapshotWriter, OtherEcusTwoGatewaysAndConfigFlags) {
    EcuScript ecu;
    ecu.dids = {{0xF188, {'X', 'Y'}}, {0x8033, {'Z'}}};
    ecus_.SetEcu(0x26, ecu);
    std::string odl = vlog_test::OdlText(
        {"726"}, {{"F188", "ASCII", "y"}, {"8033", "ASCII", "Y"}, {"F1D0", "HEX", "N"}});
    const std::string gateway =
        "<d2p1:Gateway><d2p1:GatewayType>NONE</d2p1:GatewayType></d2p1:Gateway>";
    odl.replace(odl.find(gateway), gateway.size(),
                gateway + "<d2p1:Gateway><d2p1:GatewayType>CGW</d2p1:GatewayType></d2p1:Gateway>");
    ASSERT_EQ(Write(odl, true), 0);
    ExpectSound();
    LogDocument log(kDilLogFile);
    EXPECT_EQ(log.Texts("//d2p1:Gateway/@gatewayType"), (std::vector<std::string>{"NONE", "CGW"}));
    EXPECT_EQ(log.Texts(kDid + "F188']/d2p1:Response"), (std::vector<std::string>{"XY", "XY"}));
    // Another ECU's DIDs are its own, also those the unit answers for itself.
    EXPECT_EQ(log.Texts(kDid + "8033']/d2p1:Response"), (std::vector<std::string>{"5a", "5a"}));
    EXPECT_EQ(log.Texts(kDid + "F1D0']/d2p1:Response"),
              (std::vector<std::string>{"Blank", "Blank"}));
    EXPECT_EQ(log.Count(kDid + "F188']/d2p1:IsConfig"), 0u);
    EXPECT_EQ(log.Count("//d2p1:AdditionalAttributes"), 0u);
    EXPECT_EQ(ecus_.Requests().size(), 6u);  // every DID once per gateway
}

// The writer's wait for one answer: bounded, taken only for the awaited DID,
// whatever its status; a stale answer to another DID is dropped.
TEST_F(SnapshotWriter, EveryAnswerToTheAwaitedDidEndsItsWait) {
    const std::vector<OdlRow> rows = {{"F110", "ASCII"}, {"F111", "ASCII"}, {"F113", "ASCII"}};
    EcuScript stale;
    stale.staleFirst = 2;
    stale.dids = {{0xF110, {'O', 'K'}}, {0xF111, {'G', 'O'}}, {0xF113, {'!'}}};
    ecus_.SetEcu(0x10, stale);
    ecus_.SetEcu(0x20, EcuScript::Status2());
    ecus_.SetEcu(0x30, EcuScript::Silent());
    ASSERT_EQ(Write(vlog_test::OdlText({"710", "720", "730"}, rows), true), 0);
    ExpectSound();
    LogDocument log(kDilLogFile);
    EXPECT_EQ(log.Texts("//d2p1:DID/d2p1:Response"),
              (std::vector<std::string>{"OK", "GO", "!", "Blank", "Blank", "Blank", "Blank",
                                        "Blank", "Blank"}));
    // Each answered DID was asked once; the silent ECU once only: after its
    // wait ran out it is asked nothing more in this log.
    size_t asked[3] = {0, 0, 0};
    for (const auto& r : ecus_.Requests()) {
        ++asked[r.first / 0x10 - 1];
    }
    EXPECT_EQ(asked[0], 3u);
    EXPECT_EQ(asked[1], 3u);
    EXPECT_EQ(asked[2], 1u);
}

}  // namespace
