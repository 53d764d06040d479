// The Wi-Fi client's handlers on the main thread's dispatcher: the medium
// records the update manager gets for each connection notice, the SSID read
// within what the notice carries, the join request's record, and the reboots
// counted down in the update-state record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "consumer_update/wifi_client/wifi_access_point.h"
#include "consumer_update/wifi_client/wifi_client.h"
#include "consumer_update/wifi_client/wifi_connection.h"
#include "consumer_update/wifi_client/wifi_reboot.h"
#include "consumer_update/wifi_client/wifi_ssid.h"
#include "frame/ovra_medium_info.h"
#include "frame/ovra_persist.h"
#include "platform/mc_inbox.h"
#include "tests/common/test_files.h"
#include "tests/platform/qel_test_support.h"
#include "tests/platform/unitroot_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// SetUp binds the two handlers under these numbers and the tests deliver under the same ones, so
// they only have to agree within this fixture and differ from each other.
constexpr uint32_t kConnectedCmd = 0x7E11;
constexpr uint32_t kDisconnectedCmd = 0x7E12;
// Byte offsets in the store of two one-byte values: the flag a provisioning clears, and the state
// that decides whether the access point is still accepted.
constexpr uint64_t kProvFlagOffset = 0;
constexpr uint64_t kProvStateOffset = 2186;

// Builds a fixed-width field padded with zeros. Text as long as the width or longer is cut and
// leaves no terminating NUL.
Bytes Field(const std::string& text, size_t width) {
    Bytes b(width, 0);
    std::memcpy(b.data(), text.data(), std::min(text.size(), width));
    return b;
}

// A queue played by the test: the update manager's or the power manager's.
class Queue {
  public:
    // A constructor can't use ASSERT, so a failed open shows only as a null inbox. Fixtures must
    // assert Ok() first, because Next() uses the inbox without checking it.
    explicit Queue(const char* name) {
        eQelStatus st = QEL_STATUS_SUCCESS;
        inbox_ = qel::Inbox::Open(name, &st);
    }
    bool Ok() const { return inbox_ != nullptr; }
    // The long default wait is for messages that must come, and ends as soon as one does. Where
    // none is expected the full wait is spent, so those calls pass a short one.
    bool Next(qel::Message* m, int ms = 3000) {
        return inbox_->PopUntil(Clock::now() + std::chrono::milliseconds(ms), m);
    }

  private:
    std::unique_ptr<qel::Inbox> inbox_;
};

class WifiHandlers : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        ASSERT_TRUE(manager_.Ok());
        probe_.Bind(kConnectedCmd, &OVRA_WIFIConnected);
        probe_.Bind(kDisconnectedCmd, &OnWiFiDisconnected);
    }
    eQelStatus Deliver(uint32_t command, const Bytes& data) {
        return probe_.Deliver(command, data);
    }

    Queue manager_{"OvraMgrThread"};
    // Declared before probe_, which takes its address; members are destroyed in reverse order, so
    // the dispatcher outlives the probe.
    qeltest::MainDispatcher main_{"USBUPDT_MID"};
    qeltest::HandlerProbe probe_{&main_};
};

TEST_F(WifiHandlers, EachConnectionNoticeGivesTheManagerItsMediumRecord) {
    struct Case {
        const char* what;
        uint8_t state;  // provisioning state in the store
        Bytes data;
        eQelStatus result;
        int kind;  // of the 1801 record; 0: none sent
    } cases[] = {
        {"the access point, unprovisioned", 0, Field("RIZIVAVE0", 131), 0, 1},
        {"the access point, provisioned", 1, Field("RIZIVAVE0", 131), -2, 0},
        {"the access point's name in other case", 0, Field("rizivave0", 131), 0, 2},
        {"another network", 1, Field("HomeNet", 131), 0, 2},
        {"a name that ends with the notice", 0, Bytes{'R', 'I', 'Z', 'I', 'V', 'A', 'V', 'E', '0'},
         0, 1},
        {"the access point's name as the start of a longer one", 0, Field("RIZIVAVE01", 131), 0, 2},
        {"no end within a whole SSID field", 0, Bytes(300, 'A'), -2, 0},
        {"an empty name", 0, Field("", 131), -2, 0},
        {"no data", 0, Bytes(), -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both bytes are rewritten for each row so that no row inherits the last one's outcome.
        // The flag starts at 1 because only then can clearing it be seen.
        ASSERT_TRUE(qel_test::WriteStoreBytes(kProvStateOffset, {c.state}));
        ASSERT_TRUE(qel_test::WriteStoreBytes(kProvFlagOffset, {1}));
        EXPECT_EQ(Deliver(kConnectedCmd, c.data), c.result);
        qel::Message m;
        // Rows refused with -2 must have no side effect: no record within 200 ms and the flag
        // still 1.
        if (c.kind == 0) {
            EXPECT_FALSE(manager_.Next(&m, 200)) << "told the manager";
            EXPECT_EQ(qel_test::ReadStoreBytes(kProvFlagOffset, 1), Bytes{1});
            continue;
        }
        ASSERT_TRUE(manager_.Next(&m));
        EXPECT_EQ(m.command, 1801u);
        EXPECT_EQ(m.source, "USBUPDT_MID");
        // The size is asserted before the copy, which would otherwise read past a short message.
        ASSERT_EQ(m.data.size(), sizeof(OvraMediumInfo));
        OvraMediumInfo info;
        std::memcpy(&info, m.data.data(), sizeof(info));
        EXPECT_EQ(info.medium, 2u);
        EXPECT_EQ(info.kind, static_cast<uint32_t>(c.kind));
        // A Wi-Fi medium has no mount point, so all 100 bytes must be zero and not leftovers from
        // the stack.
        EXPECT_EQ(Bytes(info.mountPoint, info.mountPoint + 100), Bytes(100, 0));
        EXPECT_EQ(qel_test::ReadStoreBytes(kProvFlagOffset, 1),
                  Bytes{c.kind == 1 ? uint8_t{0} : uint8_t{1}})
            << "the provisioning flag is cleared for a provisioning only";
    }
}

TEST_F(WifiHandlers, AnUnreadableProvisioningStateIsNoProvisioning) {
    // Cutting the device short makes the state unreadable. The access point is then refused with
    // -2, as if already provisioned, while another network passes because its handling does not
    // depend on that state.
    ASSERT_EQ(::truncate("/dev/hd0", 4096), 0);
    EXPECT_EQ(Deliver(kConnectedCmd, Field("RIZIVAVE0", 131)), -2);
    qel::Message m;
    EXPECT_FALSE(manager_.Next(&m, 200));
    EXPECT_EQ(Deliver(kConnectedCmd, Field("HomeNet", 131)), 0) << "another network still counts";
    ASSERT_TRUE(manager_.Next(&m));
    EXPECT_EQ(m.data.size(), sizeof(OvraMediumInfo));
}

TEST_F(WifiHandlers, ADisconnectionEndsTheMediumForUpdates) {
    // The notice carries no data, yet the manager still gets a full-size record: medium 2 as for a
    // connection, and kind 2 as for an ordinary network.
    EXPECT_EQ(Deliver(kDisconnectedCmd, Bytes()), 0);
    qel::Message m;
    ASSERT_TRUE(manager_.Next(&m));
    EXPECT_EQ(m.command, 1802u);
    ASSERT_EQ(m.data.size(), sizeof(OvraMediumInfo));
    OvraMediumInfo info;
    std::memcpy(&info, m.data.data(), sizeof(info));
    EXPECT_EQ(info.medium, 2u);
    EXPECT_EQ(info.kind, 2u);
}

TEST(WifiSsid, TheNameEndsAtItsNulTheNoticesEndOrNotAtAll) {
    std::string ssid;
    const Bytes named = Field("Net", 131);
    EXPECT_TRUE(OVRA_ReadSsid(named.data(), named.size(), &ssid));
    EXPECT_EQ(ssid, "Net");
    // Four bytes without a NUL are fewer than the 131 of a whole field, so the end of the notice
    // ends the name.
    const Bytes cut = {'N', 'e', 't', 'X'};
    EXPECT_TRUE(OVRA_ReadSsid(cut.data(), cut.size(), &ssid));
    EXPECT_EQ(ssid, "NetX");
    // A whole field without a NUL is refused, which makes 130 characters plus the NUL the longest
    // name that is read.
    const Bytes full(131, 'B');
    EXPECT_FALSE(OVRA_ReadSsid(full.data(), full.size(), &ssid));
    Bytes longest(131, 'C');
    longest[130] = 0;
    EXPECT_TRUE(OVRA_ReadSsid(longest.data(), longest.size(), &ssid));
    EXPECT_EQ(ssid, std::string(130, 'C'));
    // An empty notice reads successfully as an empty name; refusing that name is left to the
    // connection handler, which answers -2.
    EXPECT_TRUE(OVRA_ReadSsid(nullptr, 0, &ssid));
    EXPECT_EQ(ssid, "");
}

TEST(WifiAccessPoint, TheJoinRequestHoldsEachFieldInItsPlace) {
    const std::string key(64, 'a');
    WifiAccessPointInfo info;
    ASSERT_TRUE(OVRA_FillProvisioningAccessPoint(&info, key.c_str()));
    Bytes b(sizeof(info));
    std::memcpy(b.data(), &info, sizeof(info));
    // The fields checked below fill the record without gaps: 131 + 18 + 65 + 50 + 44 = 308 bytes.
    // The key's 65 bytes are 64 digits and a NUL.
    ASSERT_EQ(b.size(), 308u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 131), Field("RIZIVAVE0", 131));
    EXPECT_EQ(Bytes(b.begin() + 131, b.begin() + 149), Bytes(18, 0));
    EXPECT_EQ(Bytes(b.begin() + 149, b.begin() + 214), Field(key, 65));
    EXPECT_EQ(Bytes(b.begin() + 214, b.begin() + 264), Field("WPA2-PSK", 50));
    EXPECT_EQ(Bytes(b.begin() + 264, b.end()), Bytes(44, 0));
    // Clearing must wipe the whole record, the key included.
    OVRA_ClearAccessPoint(&info);
    std::memcpy(b.data(), &info, sizeof(info));
    EXPECT_EQ(b, Bytes(308, 0));

    // A key is exactly 64 lower-case hex digits. These miss by one digit too few, one too many,
    // upper case, a letter past f, and no text at all. The record was cleared above, so the zero
    // check shows that a refused key leaves no half-filled request.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                   std::string(63, 'a') + "g", std::string()}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(OVRA_IsAccessPointKey(bad.c_str()));
        EXPECT_FALSE(OVRA_FillProvisioningAccessPoint(&info, bad.c_str()));
        std::memcpy(b.data(), &info, sizeof(info));
        EXPECT_EQ(b, Bytes(308, 0));
    }
    EXPECT_TRUE(
        OVRA_IsAccessPointKey("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
}

class WifiReboots : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        ASSERT_TRUE(pm_.Ok());
        // Creates the record behind Obj_PersistData, which the tests write through directly. The
        // time-out count is a global that outlives a test, so it is reset here as well.
        ASSERT_TRUE(OVRA_CreatePersistData());
        Wifi_Conn_Timeout_Count = 0;
    }
    // The reboot requests the power manager got since the last call.
    int Reboots() {
        int n = 0;
        qel::Message m;
        // Counts until the queue has been silent for 150 ms, which also empties it for the next
        // call.
        while (pm_.Next(&m, 150)) {
            EXPECT_EQ(m.command, 0xF40Eu);
            EXPECT_EQ(m.data, Bytes(4, 0));
            ++n;
        }
        return n;
    }
    Queue pm_{"PowerManager"};
};

TEST_F(WifiReboots, ConnectionTimeOutsRebootFromTheThirdOnWhileRetriesAreLeft) {
    Obj_PersistData->prov_reboot_retry_count = 3;
    // The first two time-outs must neither reboot nor spend a retry: had they spent any of the 3,
    // fewer than three reboots could follow below.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Wifi_Conn_TimeoutCB(nullptr), 0);
    }
    EXPECT_EQ(Reboots(), 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Wifi_Conn_TimeoutCB(nullptr), 0);
    }
    EXPECT_EQ(Reboots(), 3) << "the third to fifth; the sixth and seventh find no retry left";
    EXPECT_EQ(Obj_PersistData->prov_reboot_retry_count, 0u);
}

TEST_F(WifiReboots, AddressTimeOutsAndReceiveErrorsEachSpendOneRetry) {
    // Both callbacks draw on the same count and act from the first call, with no threshold. The
    // address time-out takes it from 2 to 1 and the receive error from 1 to 0; the last two calls
    // still return 0 but request no reboot, and the count stays at 0.
    Obj_PersistData->prov_reboot_retry_count = 2;
    EXPECT_EQ(Wifi_IP_TimeoutCB(nullptr), 0);
    EXPECT_EQ(Obj_PersistData->prov_reboot_retry_count, 1u);
    EXPECT_EQ(Wifi_Rx_Error_LimitCB(nullptr), 0);
    EXPECT_EQ(Wifi_IP_TimeoutCB(nullptr), 0);
    EXPECT_EQ(Wifi_Rx_Error_LimitCB(nullptr), 0);
    EXPECT_EQ(Reboots(), 2);
    EXPECT_EQ(Obj_PersistData->prov_reboot_retry_count, 0u);
}

}  // namespace
