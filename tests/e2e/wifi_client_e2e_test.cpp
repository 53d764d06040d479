// The Wi-Fi client of quarv against the simulator's Wi-Fi service: the
// provisioning trigger of the diagnostic service starts it, it joins the
// provisioning access point, the connection notifications become the Wi-Fi
// medium of the update manager, and the service's time-outs reboot the unit
// while the stored reboot count allows.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>

#include <string>
#include <vector>

#include "frame/ovra_records.h"
#include "platform/np_store.h"
#include "platform/qel_service.h"
#include "tests/common/test_files.h"
#include "tests/e2e/diag_unit_support.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/peers/wifi_service.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;
using namespace diag_e2e;
using e2e::Count;
using e2e::kWait;
using e2e::LogWith;

namespace {

constexpr const char* kWifi = WifiServicePeer::kQueue;
constexpr const char* kPm = PowerManagerPeer::kQueue;
constexpr const char* kUpdateState = "OVRA/OVRA_ImmediatePersistentNotification01";
constexpr const char* kConfig = "/fs/mp/etc/system/config/lumogen3_sys.cfg";
// Sent through the tester as a diagnostic request. The tests that use it check that the unit
// answers it before they follow what the Wi-Fi client does.
constexpr uint32_t kProvisioningTrigger = 146;
// Sent to the unit's own queue with the unit as its source too, so the restarted unit takes up
// provisioning without a second diagnostic request.
constexpr uint32_t kResumeProvisioning = 0x20B5;

// What the update manager logs when it is told of the Wi-Fi medium.
constexpr const char* kMediumConnected = "Medium Connected is 2:";
constexpr const char* kMediumDisconnected = "Medium DisConnected is 2:";
// The two events tell the uses of medium 2 apart: joining the access point must give this one and
// not the update event below.
constexpr const char* kProvisioningMedium = "Posting evProvisioningMedium event";
constexpr const char* kUpdateMedium = "Posting evswitchMedium event";

// Gives the 64 characters after the marker, fewer if the file ends sooner, and an empty string if
// the marker is absent. A caller must check the length before it searches for the result.
std::string ConfiguredKey() {
    const std::string text = qel_test::ReadFile(kConfig);
    const std::string marker = "Access_Point_Key = ";
    const size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at + marker.size(), 64);
}

// Reads the count from the update manager's stored record. A record that is absent or of another
// size gives 0xFFFFFFFF, which equals none of the counts expected here (5, 2, 1, 0), so a lost
// record fails the comparison instead of passing as zero.
uint32_t StoredRebootRetries() {
    qel::StoredValue v;
    if (!qel::LoadValue(kUpdateState, &v) || v.data.size() != sizeof(OVRA_PersistData)) {
        return 0xFFFFFFFF;
    }
    OVRA_PersistData d;
    // The bytes are copied into a real structure because the vector's buffer is plain bytes and
    // not an object of that type.
    std::memcpy(&d, v.data.data(), sizeof(d));
    return d.prov_reboot_retry_count;
}

// Counts the directory entries of the process's descriptor list, "." and ".." included, so a
// result is two above the real number. Use it to compare two moments of one process. It gives 0 if
// the directory can't be opened.
size_t OpenDescriptors(const std::string& pid) {
    size_t n = 0;
    if (DIR* d = ::opendir(("/proc/" + pid + "/fd").c_str())) {
        while (::readdir(d) != nullptr) {
            ++n;
        }
        ::closedir(d);
    }
    return n;
}

// Each test begins with an installed application and an unprovisioned unit that is not yet
// running. The tests call StartAwake themselves, so they can first change the configuration file
// or the provisioning state the unit will find.
class WifiClient : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallRecord("LU5T-APP-31", "LUMO3_3.1.0", "Application");
        ASSERT_TRUE(qel_test::WriteStoreBytes(kProvisionDataOffset, ProvisionData(31)));
        // State 0 with the provisioning flag at 1. The flag is the byte the tests read back at
        // kProvFlagOffset: joining the access point clears it, other networks leave it at 1.
        ASSERT_TRUE(SetProvisioned(0, 1));
    }
    void TearDown() override {
        // The journal and the unit's log are printed for failed tests alone, while the scenario
        // that holds them still exists.
        if (HasFailure()) {
            for (const auto& m : sim_.GetJournal().All()) {
                std::printf("%s\n", m.Describe().c_str());
            }
            std::printf("%s\n", sim_.UnitLog().c_str());
        }
    }
    WifiServicePeer* Wifi() { return sim_.Peer<WifiServicePeer>(); }
    PeerContext WifiContext() { return sim_.Context(kWifi); }
    // The mark keeps messages of earlier steps from satisfying the wait, so take it before the
    // action whose effect is awaited.
    std::optional<SimMessage> Wait(const MessageMatch& m, uint64_t mark) {
        return sim_.WaitFor(m, kWait, mark);
    }
    // Matches what the simulated service sends to the unit. Received(kWifi, ...) is the other
    // direction, what the unit sends to the service.
    MessageMatch Sent(uint32_t command) {
        MessageMatch m;
        m.direction = Direction::kSent;
        m.queue = kUnitQueue;
        m.source = kWifi;
        m.command = command;
        return m;
    }
    // 146 on the unprovisioned unit until the access point is joined.
    void Provision() {
        // Taken before the trigger is sent: the join can be over by the time the diagnostic answer
        // has been looked at.
        const uint64_t mark = sim_.Mark();
        const auto answer = tester_.Ask(kProvisioningTrigger);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Field("status"), "0");
        ASSERT_TRUE(Wait(Sent(WifiServicePeer::kConnectApAck), mark))
            << "the access point was not joined";
        // The acknowledgement in the journal shows that it was sent, not that the unit has acted
        // on it. Waiting for the manager's log line as well lets callers look at stored values and
        // the log afterwards.
        LogWith(sim_, kProvisioningMedium);
    }

    // Declared before the tester, which keeps a pointer to it, so the scenario is built first and
    // destroyed last.
    Scenario sim_{QuarvOptions()};
    Tester tester_{&sim_};
};

TEST_F(WifiClient, TheProvisioningTriggerJoinsTheAccessPointAndTellsTheManager) {
    ASSERT_TRUE(StartAwake(&sim_));
    const uint64_t mark = sim_.Mark();
    Provision();
    // A failed ASSERT inside Provision leaves that helper alone, so each test has to stop itself
    // here.
    if (HasFatalFailure()) {
        return;
    }
    // In order: the MAC address, the session, Wi-Fi on, the join.
    const auto mac = Wait(Received(kWifi, WifiServicePeer::kMacReq), mark);
    const auto macAnswer = Wait(Sent(WifiServicePeer::kMacResp), mark);
    const auto session = Wait(Received(kWifi, qel::kCmdSessionOpenRequest), mark);
    const auto on = Wait(Received(kWifi, WifiServicePeer::kWifiOnReq), mark);
    const auto join = Wait(Received(kWifi, WifiServicePeer::kConnectApReq), mark);
    ASSERT_TRUE(mac && macAnswer && session && on && join);
    // All the waits above search from the same mark and would succeed in any order. The sequence
    // numbers are what prove the order.
    EXPECT_LT(mac->seq, session->seq);
    EXPECT_LT(session->seq, on->seq);
    EXPECT_LT(on->seq, join->seq);
    EXPECT_EQ(macAnswer->payload.size(), WifiServicePeer::kMacBytes);
    EXPECT_EQ(on->Field("in_session"), "1");
    EXPECT_TRUE(join->sizeOk);
    EXPECT_EQ(join->Field("check"), "ok");
    EXPECT_EQ(join->Field("ssid"), "RIZIVAVE0");
    EXPECT_EQ(join->Field("security"), "WPA2-PSK");
    // The simulated service reports how the key compares, as "matches" or "wrong", and not the key
    // itself. That is what lets the search of the journal further down succeed.
    EXPECT_EQ(join->Field("key"), "matches");
    EXPECT_EQ(join->Field("in_session"), "1");

    const std::string log = LogWith(sim_, kProvisioningMedium);
    EXPECT_NE(log.find("Connectivity is established for WiFi Provisioning"), std::string::npos);
    EXPECT_EQ(Count(log, kMediumConnected), 1u);
    EXPECT_NE(log.find("provisioning medium 2"), std::string::npos);
    // The access point must not count as a network for ordinary updates as well.
    EXPECT_EQ(Count(log, kUpdateMedium), 0u);
    // The provisioning flag is cleared and the configured reboot count stored.
    EXPECT_EQ(qel_test::ReadStoreBytes(kProvFlagOffset, 1), std::vector<uint8_t>{0});
    EXPECT_EQ(StoredRebootRetries(), 5u);
    // The key goes to the service and nowhere else.
    const std::string key = ConfiguredKey();
    // This must hold before the searches: an empty string is found at position 0 of any text, and
    // a shortened key would no longer test for the whole one.
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(log.find(key), std::string::npos) << "the key is in the unit's log";
    for (const auto& m : sim_.GetJournal().All()) {
        EXPECT_EQ(m.Describe().find(key), std::string::npos) << "the journal shows the key";
    }
}

// The notices are sent directly by the peer, without the trigger. The counts in the log are
// cumulative, so three accepted networks must leave exactly three "connected" lines, also after
// the two unusable notices and the disconnection.
TEST_F(WifiClient, OtherNetworksAreAMediumForUpdatesAndADisconnectionEndsIt) {
    ASSERT_TRUE(StartAwake(&sim_));
    PeerContext ctx = WifiContext();
    // Any other SSID (the access point's in other case too), and an SSID that
    // fills the notice without a terminator: bounded by what arrived.
    ASSERT_TRUE(Wifi()->SendConnected(ctx, "HomeNet"));
    // Waiting for the running count (1, then 2, then 3) makes sure each notice is handled before
    // the next is sent.
    std::string log = LogWith(sim_, kMediumConnected, 1);
    ASSERT_TRUE(Wifi()->SendConnected(ctx, "rizivave0"));
    log = LogWith(sim_, kMediumConnected, 2);
    ASSERT_TRUE(Wifi()->SendConnectedData(ctx, {'C', 'a', 'f', 'e', 'N', 'e', 't'}));
    log = LogWith(sim_, kMediumConnected, 3);
    // The notice carried seven bytes and no terminator. The line end straight after the name shows
    // that nothing beyond those seven bytes was taken into the SSID.
    EXPECT_NE(log.find("Connected SSID = CafeNet\n"), std::string::npos);
    EXPECT_EQ(Count(log, "Connectivity is established for WiFi Consumer update"), 3u);
    EXPECT_EQ(Count(log, kMediumConnected), 3u);
    EXPECT_EQ(Count(log, kProvisioningMedium), 0u);
    EXPECT_EQ(qel_test::ReadStoreBytes(kProvFlagOffset, 1), std::vector<uint8_t>{1})
        << "not a provisioning";

    // No terminator within a whole SSID field, and an empty SSID: nothing told.
    ASSERT_TRUE(Wifi()->SendConnectedData(ctx, std::vector<uint8_t>(200, 'A')));
    ASSERT_TRUE(Wifi()->SendConnected(ctx, ""));
    ASSERT_TRUE(Wifi()->SendDisconnected(ctx));
    // The disconnection is sent last and serves as a fence: once its line is there, the two
    // notices before it have been handled and the count of 3 is final.
    log = LogWith(sim_, kMediumDisconnected);
    EXPECT_EQ(Count(log, "WiFi Connected, but information on SSID is not available"), 1u);
    EXPECT_EQ(Count(log, kMediumConnected), 3u);
    EXPECT_EQ(Count(log, kMediumDisconnected), 1u);
    EXPECT_NE(log.find("SWHOOK:: Wi-Fi is disconnected"), std::string::npos);
}

// Takes the two refusals in turn, a unit already provisioned and one whose state can't be read,
// and then shows with an ordinary network that the client still reports mediums.
TEST_F(WifiClient, TheAccessPointIsNoMediumForAUnitProvisionedOrOfUnknownState) {
    ASSERT_TRUE(SetProvisioned(1, 1));
    ASSERT_TRUE(StartAwake(&sim_));
    PeerContext ctx = WifiContext();
    ASSERT_TRUE(Wifi()->SendConnected(ctx, "RIZIVAVE0"));
    std::string log = LogWith(sim_, "Module Already Provisioned!");
    ASSERT_TRUE(BreakStore());
    ASSERT_TRUE(Wifi()->SendConnected(ctx, "RIZIVAVE0"));
    // The store may be restored only after this line has appeared. Restored sooner, the unit could
    // still read its state and take the "already provisioned" path again.
    log = LogWith(sim_, "Provisioning state can't be read");
    ASSERT_TRUE(RestoreStore());
    // A later network is told: what came before it was handled.
    ASSERT_TRUE(Wifi()->SendConnected(ctx, "HomeNet"));
    log = LogWith(sim_, kMediumConnected);
    // The single line belongs to HomeNet, so neither notice of the access point was passed on as a
    // medium.
    EXPECT_EQ(Count(log, kMediumConnected), 1u);
    EXPECT_EQ(Count(log, kProvisioningMedium), 0u);
    EXPECT_EQ(Count(log, "Prov flag is set"), 0u);
}

// Announces the service as available twelve times over. Each time the unit must close its session,
// open a new one and go through the whole join again, without gathering sessions, descriptors or
// handlers.
TEST_F(WifiClient, ARestartedServiceReplacesTheServiceAndItsSession) {
    ASSERT_TRUE(StartAwake(&sim_));
    Provision();
    if (HasFatalFailure()) {
        return;
    }
    const auto started = sim_.GetJournal().Matching(Event("unit started"));
    ASSERT_FALSE(started.empty());
    // The last start is the process now running, whose descriptors are counted.
    const std::string pid = started.back().Field("pid");
    PeerContext ctx = WifiContext();
    size_t descriptors = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const uint64_t mark = sim_.Mark();
        ASSERT_TRUE(Wifi()->SendAvailable(ctx));
        const auto closed = Wait(Received(kWifi, qel::kCmdSessionCloseRequest), mark);
        const auto opened = Wait(Received(kWifi, qel::kCmdSessionOpenRequest), mark);
        ASSERT_TRUE(closed && opened) << "the earlier session was not closed first";
        EXPECT_LT(closed->seq, opened->seq);
        EXPECT_EQ(opened->Field("already_open"), "0");
        ASSERT_TRUE(Wait(Sent(WifiServicePeer::kConnectApAck), mark));
        // The baseline is taken after the second round, when files opened once on the first rounds
        // are already included. Rounds 2 to 11 follow, so one descriptor kept per round would add
        // 10, well over the slack of 3.
        if (round == 1) {
            descriptors = OpenDescriptors(pid);
        }
    }
    EXPECT_EQ(Wifi()->SessionsOpenedOverOpen(), 0);
    // A little slack for files the unit has open for a moment; each opening
    // kept would add one per round.
    EXPECT_LE(OpenDescriptors(pid), descriptors + 3) << "each service opening keeps a descriptor";
    // One set of handlers: one Wi-Fi-on acknowledgement, one join request.
    const uint64_t mark = sim_.Mark();
    // One acknowledgement is sent by hand. Had the handlers of earlier openings stayed attached,
    // each would answer it with a join request of its own, and the count below would exceed 1.
    ASSERT_TRUE(Wifi()->SendOnSession(ctx, WifiServicePeer::kWifiOnAck));
    ASSERT_TRUE(Wait(Sent(WifiServicePeer::kConnectApAck), mark));
    EXPECT_EQ(
        sim_.GetJournal().Matching(Received(kWifi, WifiServicePeer::kConnectApReq), mark).size(),
        1u);
}

// Follows the stored count from 2 to 0: the third connection time-out spends one reboot (2 to 1),
// an address time-out the other (1 to 0), and a later error finds none left. The unit therefore
// starts three times in all.
TEST_F(WifiClient, TimeOutsRebootWhileTheStoredCountAllowsAndThenNoMore) {
    // Written before the unit starts, so the count of 2 and the test's own key are in place when
    // provisioning begins.
    qel_test::WriteFile(kConfig, "[PROVISIONING]\nReboot_Retry_Count = 2\nAccess_Point_Key = " +
                                     std::string(64, 'c') + "\n");
    ASSERT_TRUE(StartAwake(&sim_));
    // The simulated access point needs the same key as the file, or the join would end in a
    // time-out instead of an acknowledgement.
    Wifi()->SetAccessPoint("RIZIVAVE0", std::string(64, 'c'));
    Provision();
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(StoredRebootRetries(), 2u);
    PeerContext ctx = WifiContext();
    // Two connection time-outs: no reboot; the third reboots.
    uint64_t mark = sim_.Mark();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Wifi()->SendOnSession(ctx, WifiServicePeer::kConnTimeout));
    }
    // Both time-outs must be seen as handled first. Without this wait the check for no reboot
    // could pass merely because the unit had not got to them yet.
    LogWith(sim_, "SWHOOK::WiFi Connection Time out", 2);
    EXPECT_TRUE(
        sim_.GetJournal().Matching(Received(kPm, PowerManagerPeer::kColdRebootReq), mark).empty());
    ASSERT_TRUE(Wifi()->SendOnSession(ctx, WifiServicePeer::kConnTimeout));
    const auto reboot = Wait(Received(kPm, PowerManagerPeer::kColdRebootReq), mark);
    ASSERT_TRUE(reboot);
    EXPECT_EQ(reboot->payload, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(StoredRebootRetries(), 1u) << "counted down before the reboot was asked for";

    // After the reboot the resumed provisioning starts the client again; an
    // address time-out spends the last reboot.
    auto resume = [&] {
        // The mark is captured by reference and must be one taken before the reboot in question.
        // The caller renews it for each phase, so the wake-up of an earlier start can't be taken
        // for this one.
        ASSERT_TRUE(sim_.WaitFor(Received(kPm, PowerManagerPeer::kWakeupComplete), kWait, mark));
        const uint64_t resumed = sim_.Mark();
        ASSERT_TRUE(sim_.Send(kUnitQueue, kResumeProvisioning, {}, kUnitQueue));
        ASSERT_TRUE(Wait(Sent(WifiServicePeer::kConnectApAck), resumed));
    };
    resume();
    // An ASSERT in the lambda returns from the lambda alone, as with Provision.
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(sim_.UnitStarts(), 2);
    // Moves past the first reboot request, which would otherwise satisfy the wait below at once.
    mark = sim_.Mark();
    // One address time-out is enough for a reboot, unlike the connection time-outs, of which the
    // third is the first to cause one.
    ASSERT_TRUE(Wifi()->SendOnSession(ctx, WifiServicePeer::kIpTimeout));
    ASSERT_TRUE(Wait(Received(kPm, PowerManagerPeer::kColdRebootReq), mark));
    EXPECT_EQ(StoredRebootRetries(), 0u);

    // None left: reported, no reboot.
    resume();
    if (HasFatalFailure()) {
        return;
    }
    mark = sim_.Mark();
    ASSERT_TRUE(Wifi()->SendOnSession(ctx, WifiServicePeer::kRxErrorLimit));
    const std::string log = LogWith(sim_, "No reboot retries left for WiFi provisioning");
    // The text announces a reboot although none follows, so it is no proof of one. The reboot
    // requests and the number of starts decide.
    EXPECT_NE(log.find("Wifi Rx Error Limit....Hence rebooting"), std::string::npos);
    EXPECT_TRUE(
        sim_.GetJournal().Matching(Received(kPm, PowerManagerPeer::kColdRebootReq), mark).empty());
    EXPECT_EQ(sim_.UnitStarts(), 3);
    EXPECT_EQ(StoredRebootRetries(), 0u);
}

TEST_F(WifiClient, AWrongOrMissingKeyJoinsNothing) {
    ASSERT_TRUE(StartAwake(&sim_));
    // The configuration keeps its own key and the access point gets another, so the unit sends a
    // well-formed join request that the service turns down.
    Wifi()->SetAccessPoint("RIZIVAVE0", std::string(64, 'e'));
    uint64_t mark = sim_.Mark();
    // Provision() can't be used here because it requires the acknowledgement that must not come.
    const auto answer = tester_.Ask(kProvisioningTrigger);
    ASSERT_TRUE(answer);
    const auto join = Wait(Received(kWifi, WifiServicePeer::kConnectApReq), mark);
    ASSERT_TRUE(join);
    EXPECT_EQ(join->Field("key"), "wrong");
    // The service answers a wrong key with a connection time-out. Once that has been sent and
    // logged, the missing acknowledgement below means a refused join and not one still under way.
    ASSERT_TRUE(Wait(Sent(WifiServicePeer::kConnTimeout), mark));
    LogWith(sim_, "SWHOOK::WiFi Connection Time out");
    EXPECT_TRUE(sim_.GetJournal().Matching(Sent(WifiServicePeer::kConnectApAck), mark).empty());
}

TEST_F(WifiClient, WithoutAKeyInTheConfigurationNoJoinIsAskedFor) {
    // Four digits where 64 are needed: the entry is present but unusable.
    qel_test::WriteFile(kConfig,
                        "[PROVISIONING]\nReboot_Retry_Count = 5\nAccess_Point_Key = 12ab\n");
    ASSERT_TRUE(StartAwake(&sim_));
    const uint64_t mark = sim_.Mark();
    ASSERT_TRUE(tester_.Ask(kProvisioningTrigger));
    // The client gets as far as switching Wi-Fi on. The key is what stops it, at the step where
    // the join request would follow.
    ASSERT_TRUE(Wait(Sent(WifiServicePeer::kWifiOnAck), mark));
    const std::string log = LogWith(sim_, "No valid key of the provisioning access point");
    EXPECT_NE(log.find("Access_Point_Key is not 64 hexadecimal digits"), std::string::npos);
    // The rejected value must not be quoted in the message that reports it.
    EXPECT_EQ(log.find("12ab"), std::string::npos);
    EXPECT_TRUE(
        sim_.GetJournal().Matching(Received(kWifi, WifiServicePeer::kConnectApReq), mark).empty());
}

}  // namespace
