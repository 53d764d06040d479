// A Wi-Fi provisioning of an unprovisioned quarv under the simulator: the unit
// joins the provisioning access point, the manager asks "OvraWifiProvThread",
// which fetches the bill of materials from the server of wprov.cfg (either form)
// or defaultwprov.cfg into "Prov_BOM.lst"; the installation of type 4 shows its
// downloads on the HMI, installs and reboots, and the unit ends provisioned. A
// server that refuses the bill sets DTC bit 5 and ends the request with 1811.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/usb_update_support.h"
#include "tests/e2e/wifi_update_support.h"
#include "tools/cloud/cloud_reply.h"
#include "tools/sim/peers/diag_service.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/scenario.h"
#include "vehicle_data/ovra_dps.h"

using namespace quarv_sim;
using namespace quarv_cloud;
using e2e::kUpdateWait;
using e2e::kWait;

namespace {

// The file the tests put in place for the unit: the server on the first line and, optionally, a
// VIN on the second.
constexpr const char* kServerFile = "/fs/rwdata/wprov.cfg";
constexpr const char* kDefaultServerFile = "/fs/mp/etc/system/config/defaultwprov.cfg";
constexpr const char* kBom = "/fs/images/ovra_cache/Prov_BOM.lst";
constexpr const char* kProvisioningSsid = "RIZIVAVE0";
// The VIN a two-line server file asks for instead of the CAN's.
constexpr const char* kFileVin = "2T1BURHE0JC074562";

// The byte starts as 0xFF, so a read that fails can't look like either of the values 0 and 1 the
// tests compare with. The failed read itself is also reported, without ending the test.
uint8_t DpsByte(uint32_t item) {
    uint8_t value = 0xFF;
    EXPECT_EQ(ovra_dps_read_item(item, &value, 1), 0);
    return value;
}

// One way the server can be given to the unit. The VIN line is used only together with wprov.cfg;
// for the default file the test writes the server alone.
struct ServerForm {
    const char* name;
    bool serverFile;    // wprov.cfg, else only defaultwprov.cfg
    bool vinLine;       // wprov.cfg's second line names a VIN
    bool finalLineEnd;  // the file ends in a line feed
};

// Found by GoogleTest through the type's namespace. Failures then show the form's name instead of
// the bytes of the structure.
void PrintTo(const ServerForm& f, std::ostream* os) {
    *os << f.name;
}

// Runs a unit against a fake cloud. The cloud unit is declared before the scenario, so it is set
// up before the simulator exists and is still there while the simulator is being destroyed.
class WifiProvisioningE2E : public ::testing::Test {
  protected:
    WifiProvisioningE2E() : sim_(wifi_e2e::WifiUpdateOptions()) {}
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(unit_.Ok(&why)) << why;
        // The precondition of every test here: a unit already provisioned would not ask for a bill
        // at the access point.
        ASSERT_EQ(DpsByte(DPS_ITEM_PROV_STATE), 0) << "the unit is not provisioned";
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const Request& r : Cloud().Requests()) {
                std::printf("cloud: %d %s %s\n", r.seq, r.method.c_str(), r.target.c_str());
            }
            std::printf("%s\n", sim_.UnitLog().c_str());
        }
    }
    FakeCloud& Cloud() { return unit_.Cloud(); }
    // Answers the request for the bill. A status other than 200 makes the same rule a refusal.
    Rule BillRule(const std::string& body, int status = 200) {
        Rule r;
        r.method = "GET";
        r.path = "/getswlist.aspx";
        r.body = body;
        r.status = status;
        return r;
    }
    // The unit joins the provisioning access point.
    void JoinAccessPoint() {
        // Call this after the server file is written and the cloud has its script, since joining
        // the access point is what sets off the request for the bill.
        std::string why;
        ASSERT_TRUE(wifi_e2e::StartCloudUnit(sim_, &why)) << why;
        ASSERT_TRUE(wifi_e2e::ConnectWifi(sim_, kProvisioningSsid));
    }
    std::vector<Request> BillRequests() {
        std::vector<Request> out;
        for (const Request& r : Cloud().Requests()) {
            // A match at position 0 means the target begins with this path. The query with the VIN
            // and the serial number follows it and is checked separately.
            if (r.target.rfind("/getswlist.aspx", 0) == 0) {
                out.push_back(r);
            }
        }
        return out;
    }

    wifi_e2e::CloudUnit unit_;
    Scenario sim_;
};

// A class of its own, so that the tests below that use the plain fixture run once and not once per
// form.
class ServerForms : public WifiProvisioningE2E, public ::testing::WithParamInterface<ServerForm> {};

// Runs a whole provisioning for each form of the server file, from the join to the reboot. The
// forms may differ in the VIN asked for, but the downloads, the installation and the final state
// must be the same.
TEST_P(ServerForms, AnUnprovisionedUnitFetchesItsBillInstallsItAndEndsProvisioned) {
    const ServerForm& f = GetParam();
    e2e::StickFactory factory;
    wifi_e2e::CloudRelease release("400");
    ASSERT_TRUE(release.Make(factory));
    const std::string end = f.finalLineEnd ? "\n" : "";
    if (f.serverFile) {
        // With a VIN line and a final line end the file reads server, line feed, VIN, line feed.
        // With neither it is the server's text alone, without any line end.
        qel_test::WriteFile(kServerFile, Cloud().HostPort() +
                                             (f.vinLine ? "\n" + std::string(kFileVin) : "") + end);
    } else {
        // A wprov.cfg left in place would name a server too, so it is removed to make the default
        // file the sole source.
        std::filesystem::remove(kServerFile);
        qel_test::WriteFile(kDefaultServerFile, Cloud().HostPort() + end);
    }
    Cloud().Script({BillRule(release.Manifest(Cloud()))}, release.Files());
    JoinAccessPoint();
    // Zero searches the journal and the log from their beginning. Provisioning runs on by itself
    // once the network is joined, so a mark taken only now could miss its first steps.
    const uint64_t mark = 0;
    const size_t from = 0;
    const auto reboot = sim_.WaitFor(
        Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq), kUpdateWait, mark);
    ASSERT_TRUE(reboot) << "no reboot request";
    const std::vector<Request> bills = BillRequests();
    ASSERT_EQ(bills.size(), 1u);
    // The VIN comes from the file if it has one, else it is the unit's own. The serial number is
    // sent in both cases.
    EXPECT_EQ(bills[0].target, std::string("/getswlist.aspx?vin=") +
                                   (f.vinLine ? kFileVin : e2e::kUnitVin) +
                                   "&esn=" + vlog_test::kTestEsn);
    EXPECT_TRUE(
        e2e::LogInOrder(sim_.UnitLog().substr(from),
                        {"Sending msg (1814) from OvraMgrThread to queue OvraWifiProvThread",
                         "BOM is downloaded and proceed with the Installation",
                         "Sending msg (1812) from OvraWifiProvThread to queue OvraMgrThread",
                         "OVRA via WiFi prov is started", "Copied packages successfully to cache",
                         "Installation of an entire BOM is Completed"}));
    EXPECT_NE(
        sim_.UnitLog().find("Success in Send download request to OVRA Manager for the medium = 4"),
        std::string::npos);
    // The HMI saw each download; the cloud heard nothing of a provisioning.
    std::vector<std::pair<std::string, std::string>> shown;
    for (const SimMessage& m : sim_.GetJournal().Matching(Received(HmiPeer::kQueue, 245), mark)) {
        shown.emplace_back(m.Field("package"), m.Field("count"));
    }
    const std::string n = std::to_string(release.Packages().size());
    std::vector<std::pair<std::string, std::string>> expected;
    // Each package must be announced once and in order with the same total: three packages would
    // give (1, 3), (2, 3), (3, 3).
    for (size_t i = 1; i <= release.Packages().size(); ++i) {
        expected.emplace_back(std::to_string(i), n);
    }
    EXPECT_EQ(shown, expected);
    // The bill and the packages are fetched with other methods, so a POST would mean that the unit
    // had reported to the cloud.
    for (const Request& r : Cloud().Requests()) {
        EXPECT_NE(r.method, "POST") << r.target;
    }
    EXPECT_FALSE(qel_test::Exists(kBom)) << "the bill is consumed";
    // Searching from the reboot request's own sequence number finds the boot that followed it.
    const auto booted = sim_.WaitFor(Event("reboot"), kWait, reboot->seq);
    ASSERT_TRUE(booted);
    EXPECT_EQ(booted->Field("active"), "B");
    EXPECT_EQ(DpsByte(DPS_ITEM_PROV_FLAG), 1);
    // SetUp found 0 here, so the 1 is the result of this run.
    EXPECT_EQ(DpsByte(DPS_ITEM_PROV_STATE), 1);
}

INSTANTIATE_TEST_SUITE_P(Provisioning, ServerForms,
                         ::testing::Values(ServerForm{"server_only", true, false, false},
                                           ServerForm{"server_and_line_end", true, false, true},
                                           ServerForm{"server_and_vin", true, true, true},
                                           ServerForm{"default_server", false, false, true}),
                         [](const ::testing::TestParamInfo<ServerForm>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(WifiProvisioningE2E, ARefusedBillSetsTroubleCode5AndTheRequestEndsWithNoUpdate) {
    qel_test::WriteFile(kServerFile, Cloud().HostPort() + "\n");
    // The body is there on purpose: the page sent with the error must not end up stored as the
    // bill.
    Cloud().Script({BillRule("no bill here", 500)});
    JoinAccessPoint();
    const size_t from = 0;
    const size_t answered =
        e2e::WaitForLog(sim_, "Sending msg (1811) from OvraWifiProvThread to queue OvraMgrThread",
                        from, kUpdateWait);
    ASSERT_NE(answered, std::string::npos);
    // The search starts where the 1811 message was found. The unit also enters idle while
    // starting, and that earlier line must not count as the end of the request.
    EXPECT_NE(e2e::WaitForLog(sim_, "qelOnEntry of sIdle +", answered), std::string::npos);
    // A refused bill is asked for once and not again before the unit returns to idle.
    EXPECT_EQ(BillRequests().size(), 1u);
    EXPECT_FALSE(qel_test::Exists(kBom)) << "no error page became a bill";
    // Bit 5 is the mask 0x20. The other bits are left out of the comparison.
    EXPECT_NE(sim_.Peer<DiagServicePeer>()->DtcStatus() & (1u << 5), 0u);
    EXPECT_EQ(sim_.UnitLog().find("Sending msg (1803)", from), std::string::npos);
}

// A server file whose text is no server: nothing is asked of any server, no
// trouble code, and the request ends with no update.
TEST_F(WifiProvisioningE2E, AServerFileThatNamesNoServerAsksNothing) {
    // The port is really the fake cloud's. If the unit took the leading part as a server in spite
    // of the path and query behind it, its request would arrive there and be counted.
    qel_test::WriteFile(kServerFile,
                        "127.0.0.1:" + std::to_string(Cloud().Port()) + "/x?esn=stolen#\n");
    Cloud().Script({BillRule("[LUMOGen3.0_ALL]\n")});
    JoinAccessPoint();
    const size_t from = 0;
    // The request has ended when this message is sent, so the empty list below does not just mean
    // that the unit had yet to ask.
    ASSERT_NE(
        e2e::WaitForLog(sim_, "Sending msg (1811) from OvraWifiProvThread to queue OvraMgrThread",
                        from, kUpdateWait),
        std::string::npos);
    EXPECT_TRUE(BillRequests().empty());
    // Unlike a refusal by a server, a file without a usable server leaves the bit clear.
    EXPECT_EQ(sim_.Peer<DiagServicePeer>()->DtcStatus() & (1u << 5), 0u);
}

}  // namespace
