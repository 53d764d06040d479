// A provisioning state that can't be read is not "not provisioned": neither
// the diagnostic service's provisioning trigger nor the Wi-Fi client's
// connection to the provisioning access point starts a provisioning then.
// The store's first read fails by fault injection (strace) while its writes
// still work, the one case in which the difference shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "consumer_update/wifi_client/wifi_client.h"
#include "consumer_update/wifi_client/wifi_connection.h"
#include "platform/mc_inbox.h"
#include "tests/common/test_files.h"
#include "tests/platform/qel_test_support.h"
#include "tests/platform/unitroot_support.h"
#include "tests/vehicle_data/vd_test_support.h"
#include "vehicle_data/diag/diag_routines.h"
#include "vehicle_data/diag_records.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kProvFlagOffset = 0;
constexpr uint64_t kProvStateOffset = 2186;
constexpr uint32_t kCommand = 0x7E21;

// Plays one peer queue and runs one handler under the main dispatcher.
class Handler {
  public:
    Handler(const char* peer, eQelStatus (*handler)(void*)) {
        eQelStatus st = QEL_STATUS_SUCCESS;
        peer_ = qel::Inbox::Open(peer, &st);
        probe_.Bind(kCommand, handler);
    }
    void Deliver(const Bytes& data) { ASSERT_NE(probe_.Deliver(kCommand, data), 99); }
    bool Next(qel::Message* m, int ms) {
        return peer_ != nullptr && peer_->PopUntil(Clock::now() + std::chrono::milliseconds(ms), m);
    }

  private:
    std::unique_ptr<qel::Inbox> peer_;
    qeltest::MainDispatcher main_{"USBUPDT_MID"};
    qeltest::HandlerProbe probe_{&main_};
};

Bytes Trigger() {
    DiagRoutineMessage r;
    std::memset(&r, 0, sizeof(r));
    r.routineId = OVRA_DIAG_PROVISIONING_EVENT1;
    r.transactionId = 0x46;
    Bytes b(sizeof(r));
    std::memcpy(b.data(), &r, sizeof(r));
    return b;
}

TEST(ProvisioningStateTraced, DISABLED_TriggerAnswers128) {
    Handler h(kDiagServiceQueue, &OVRA_Provisioning_Event1_DiagnosticCB);
    h.Deliver(Trigger());
    qel::Message m;
    ASSERT_TRUE(h.Next(&m, 3000));
    ASSERT_EQ(m.command, OVRA_DIAG_PROVISIONING_EVENT1);
    DiagRoutineMessage answer;
    ASSERT_EQ(m.data.size(), sizeof(answer));
    std::memcpy(&answer, m.data.data(), sizeof(answer));
    EXPECT_EQ(answer.statusCode, kDiagStatusFailure);
    EXPECT_EQ(answer.transactionId, 0x46);
    EXPECT_FALSE(wifiClientSubscribed) << "the Wi-Fi client was started";
}

TEST(ProvisioningStateTraced, DISABLED_AccessPointTellsNobody) {
    Handler h("OvraMgrThread", &OVRA_WIFIConnected);
    Bytes ssid(131, 0);
    std::memcpy(ssid.data(), "RIZIVAVE0", 9);
    h.Deliver(ssid);
    qel::Message m;
    EXPECT_FALSE(h.Next(&m, 300)) << "the manager was told of a provisioning medium";
}

class ProvisioningState : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        ASSERT_TRUE(qel_test::WriteStoreBytes(kProvStateOffset, {0}));
        ASSERT_TRUE(qel_test::WriteStoreBytes(kProvFlagOffset, {1}));
    }
    // Runs the child test with the first read of the store failing.
    void RunWithUnreadableState(const std::string& test) {
        std::string out;
        EXPECT_TRUE(vd_test::RunTracedTest(
            "ProvisioningStateTraced." + test,
            {"-P", "/dev/hd0", "-e", "trace=read", "-e", "inject=read:error=EIO:when=1"},
            "/tmp/prov_state_trace.txt", &out))
            << out;
        EXPECT_EQ(qel_test::ReadStoreBytes(kProvFlagOffset, 1), Bytes{1}) << "the flag was cleared";
        EXPECT_NE(qel_test::ReadFile("/tmp/prov_state_trace.txt")
                      .find("EIO (Input/output error) (INJECTED)"),
                  std::string::npos);
    }
};

TEST_F(ProvisioningState, TheTriggerChangesNothingAndAnswers128) {
    RunWithUnreadableState("DISABLED_TriggerAnswers128");
}

TEST_F(ProvisioningState, TheAccessPointIsNoProvisioningMedium) {
    RunWithUnreadableState("DISABLED_AccessPointTellsNobody");
}

}  // namespace
