// A DIL request of the utility module under the simulator ends with the
// vehicle log and its upload body in the cache: the log parses back and fits
// its schema, the body decodes (Python's cryptography) to the log byte for
// byte, and the data blob opens for the module certificate's holder with the
// MAC addresses the Bluetooth and Wi-Fi services gave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tests/vehicle_log/log_check_support.h"
#include "tests/vehicle_log/upload_check_support.h"
#include "tests/vehicle_log/vehicle_log_support.h"
#include "tools/sim/peers/bluetooth.h"
#include "tools/sim/peers/outbound_diag_service.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/peers/utility.h"
#include "tools/sim/peers/wifi_service.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;

namespace {

constexpr const char* kLog = "/fs/images/ovra_cache/Interrogator_Log.xml";
constexpr const char* kBody = "/fs/images/ovra_cache/Encoded_Interrogator_Log.xml";
constexpr const char* kCloudOdl = "/fs/images/ovra_cache/Decoded_ODL.xml";
constexpr auto kLogWait = std::chrono::seconds(60);

ScenarioOptions Options() {
    ScenarioOptions o = e2e::OptionsFor(e2e::Unit::kQuarv);
    o.unitEnvironment = {"QEL_LOG_ZONES=0xE0000000", "QEL_TIME_SCALE=0.05"};
    return o;
}

class VehicleLogE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(vlog_test::WriteProvisioning());
        ASSERT_TRUE(cert_.Ok());
        schema_ = vlog_test::WriteSnapshotSchema(dir_);
        ASSERT_TRUE(sim_.Start()) << sim_.Error();
        ASSERT_TRUE(sim_.WaitFor(Received(PowerManagerPeer::kQueue, 0xF301), e2e::kWait));
        ASSERT_TRUE(e2e::DilThreadListens(sim_));
        sim_.Peer<OutboundDiagPeer>()->SetEcu(OutboundDiagPeer::kUnitAddress,
                                              OutboundDiagPeer::UnitItself());
    }
    void TearDown() override {
        if (HasFailure()) {
            std::printf("%s\n", sim_.UnitLog().c_str());
        }
    }
    // Asks for a log as the utility module does and waits for its answer.
    void RequestLog() {
        const uint64_t mark = sim_.Mark();
        PeerContext ctx = sim_.Context(UtilityPeer::kQueue);
        ASSERT_TRUE(sim_.Peer<UtilityPeer>()->RequestLog(ctx));
        ASSERT_TRUE(
            sim_.WaitFor(Received(UtilityPeer::kQueue, UtilityPeer::kLogDone), kLogWait, mark));
    }
    void ExpectSoundLogAndBody(vlog_test::UploadFields* fields) {
        vlog_test::ExpectSoundLogAndBody(kLog, kBody, schema_, fields);
    }
    std::vector<std::string> BlobLines(const vlog_test::LogDocument& log) {
        const auto blob = log.Texts("//d2p1:LumoData");
        return blob.size() == 1 ? vlog_test::Lines(cert_.Decrypt(vlog_test::Base64Decode(blob[0])))
                                : std::vector<std::string>();
    }

    qel_test::TempDir dir_;
    std::string schema_;
    vlog_test::ModuleCertificate cert_;
    Scenario sim_{Options()};
};

TEST_F(VehicleLogE2E, ARequestEndsWithTheLogAndItsBodyInTheCache) {
    // The free memory the unit's operating system reports, as the simulator sets it.
    ASSERT_TRUE(sim_.SetUnitControl("proc_free_memory", "123456789"));
    RequestLog();
    vlog_test::UploadFields first;
    ExpectSoundLogAndBody(&first);
    EXPECT_EQ(first.service, 4);
    EXPECT_EQ(first.command, 1);
    EXPECT_EQ(first.esn, vlog_test::kTestEsn);
    {
        vlog_test::LogDocument log(kLog);
        ASSERT_TRUE(log.Ok());
        // The reference ODL: the unit's own node, its values over diagnostics and its own.
        EXPECT_EQ(log.Texts("//p:Node/d2p1:Address"), std::vector<std::string>{"7D0"});
        EXPECT_EQ(log.Texts("//d2p1:DID[@didValue='F110']/d2p1:Response"),
                  std::vector<std::string>{"DS-NU5T-14G371-AA"});
        EXPECT_EQ(log.Texts("//d2p1:DID[@didValue='F163']/d2p1:Response"),
                  std::vector<std::string>{"03"});
        EXPECT_EQ(log.Texts("//d2p1:DID[@didValue='F141']/d2p1:Response"),
                  std::vector<std::string>{vlog_test::kTestEsn});
        EXPECT_EQ(log.Texts("/p:OTAModuleSnapShot/p:VIN"),
                  std::vector<std::string>{"WVWZZZ0S1MUL4TED1"});
        EXPECT_EQ(log.Texts("//d2p1:AdditionalAttributes/@RAM"),
                  std::vector<std::string>{"123456789"});
        const auto lines = BlobLines(log);
        ASSERT_EQ(lines.size(), 30u);
        // The unit's answer to F111 ("NU5T-14G371-FBC"), cut to the field's 24 digits.
        EXPECT_EQ(lines[2], "4e5535542d3134473337312d");
    }

    // The services' MAC answers came to the unit with the first log's
    // requests; a new log carries them.
    ASSERT_EQ(::unlink(kLog), 0);
    ASSERT_EQ(::unlink(kBody), 0);
    RequestLog();
    vlog_test::UploadFields second;
    ExpectSoundLogAndBody(&second);
    EXPECT_EQ(second.moduleId, first.moduleId + 1);
    vlog_test::LogDocument log(kLog);
    EXPECT_EQ(log.Texts("//d2p1:DID[@didValue='F1D0']/d2p1:Response"),
              std::vector<std::string>{"a:1b:2c:3d:4e:5f"});
    EXPECT_EQ(log.Texts("//d2p1:DID[@didValue='F1D1']/d2p1:Response"),
              std::vector<std::string>{" 2:51:55:41:52:56"});
    const auto lines = BlobLines(log);
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[4], "a:1b:2c:3d:4e:5f");
    EXPECT_EQ(lines[5], " 2:51:55:41:52:56");

    // Asked again with the log in the cache: reused, under a new module id.
    RequestLog();
    vlog_test::UploadFields third;
    ExpectSoundLogAndBody(&third);
    EXPECT_EQ(third.moduleId, second.moduleId + 1);
}

TEST_F(VehicleLogE2E, TheCloudsOdlWithPresentAbsentAndSilentEcus) {
    sim_.Peer<OutboundDiagPeer>()->SetEcu(0x26, OutboundDiagPeer::Present({0x00C07308, 5}));
    OutboundDiagPeer::Ecu absent;
    absent.presence = OutboundDiagPeer::Ecu::Presence::kAbsent;
    sim_.Peer<OutboundDiagPeer>()->SetEcu(0xE0, absent);
    // 0x33 is silent: nothing is scripted at its address.
    const std::string node =
        "<d2p1:Node Address=\"%A\"><d2p1:ECUAcronym Acronym=\"E%A\"><d2p1:Gateway>"
        "<d2p1:GatewayType>NONE</d2p1:GatewayType></d2p1:Gateway><d2p1:OptimizedDID>"
        "<d2p1:DID>F188</d2p1:DID><d2p1:DIDFormat>ASCII</d2p1:DIDFormat></d2p1:OptimizedDID>"
        "</d2p1:ECUAcronym></d2p1:Node>";
    std::string nodes;
    for (const char* a : {"7D0", "726", "7E0", "733"}) {
        std::string n = node;
        for (size_t at; (at = n.find("%A")) != std::string::npos;) {
            n.replace(at, 2, a);
        }
        nodes += n;
    }
    qel_test::WriteFile(kCloudOdl,
                        "<d2p1:OTAOptimizedDIDList "
                        "xmlns:d2p1=\"urn:varnek/Vehicle/Module/Information/v3.0\"><d2p1:Network "
                        "d2p1:DLCName=\"SAE J1962\" d2p1:Pins=\"6,14\"><d2p1:SpecificationCategory "
                        "type=\"GGDS\">" +
                            nodes +
                            "</d2p1:SpecificationCategory></d2p1:Network>"
                            "</d2p1:OTAOptimizedDIDList>");
    RequestLog();
    vlog_test::UploadFields fields;
    ExpectSoundLogAndBody(&fields);
    vlog_test::LogDocument log(kLog);
    EXPECT_EQ(log.Texts("//p:Node/d2p1:Address"),
              (std::vector<std::string>{"7D0", "726", "7E0", "733"}));
    EXPECT_EQ(log.Texts("//d2p1:DID/d2p1:Response"),
              (std::vector<std::string>{"NU5T-14G374-FAB", "Blank", "Blank", "Blank"}));
    EXPECT_EQ(log.Texts("//p:Node[d2p1:Address='726']/d2p1:DTC/@DTCValue"),
              (std::vector<std::string>{"c07308", "05"}));
    EXPECT_EQ(log.Count("//p:Node[d2p1:Address='7E0']/d2p1:DTC"), 0u);
    EXPECT_EQ(log.Count("//d2p1:AdditionalAttributes"), 1u);
}

}  // namespace
