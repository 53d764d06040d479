// VHM requests, the reboot request and the progress bar, answered by peers
// played by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_vhm.h"
#include "tests/frame/frame_peer_support.h"

namespace {

using frametest::Peer;

// The message handle is closed before and after each test, so no test starts with one left open by
// an earlier test and its peers.
class VhmTest : public ::testing::Test {
  protected:
    // Set once, before the first test; the final 1 overwrites a value already in the environment.
    static void SetUpTestSuite() { ::setenv("QEL_TIME_SCALE", "0.001", 1); }
    void SetUp() override { OVRA_CloseMcHandle(); }
    void TearDown() override { OVRA_CloseMcHandle(); }
};

// The order of the messages shows which calls sent nothing. 0xF40C arriving first rules out the
// early stop, 0xF40D arriving second rules out the repeated start, and the closing silence rules
// out the second stop.
TEST_F(VhmTest, StartTwiceAsksOnceAndStopAnswersOnce) {
    Peer pm("PowerManager");
    OvraVhmFlags flags = {0, 0};
    // The functions under test take the two flags as adjacent bytes, bvhm_enabled at index 0 and
    // binvhm_mode at index 1.
    auto* pair = reinterpret_cast<uint8_t*>(&flags);
    Stop_VHM(pair, 1);  // not started: nothing
    Start_VHM(pair);
    Start_VHM(pair);
    EXPECT_EQ(flags.bvhm_enabled, 1);
    Stop_VHM(pair, 1);
    Stop_VHM(pair, 1);
    EXPECT_EQ(flags.bvhm_enabled, 0);

    qel::Message m;
    ASSERT_TRUE(pm.Next(&m));
    EXPECT_EQ(m.command, 0xF40Cu);
    EXPECT_TRUE(m.data.empty());
    ASSERT_TRUE(pm.Next(&m));
    EXPECT_EQ(m.command, 0xF40Du);
    EXPECT_EQ(frametest::As<uint32_t>(m), 1u);
    EXPECT_TRUE(pm.Silent());
}

// The flag is set only when the request could be sent. Were it set on failure, the second start
// would count as a repeat and send nothing.
TEST_F(VhmTest, FailedStartLeavesTheFlagSoALaterStartTriesAgain) {
    OvraVhmFlags flags = {0, 0};
    auto* pair = reinterpret_cast<uint8_t*>(&flags);
    Start_VHM(pair);  // no power manager
    EXPECT_EQ(flags.bvhm_enabled, 0);
    Peer pm("PowerManager");
    Start_VHM(pair);
    EXPECT_EQ(flags.bvhm_enabled, 1);
    qel::Message m;
    ASSERT_TRUE(pm.Next(&m));
    EXPECT_EQ(m.command, 0xF40Cu);
}

TEST_F(VhmTest, EnteredFlagIsTheSecondByte) {
    OvraVhmFlags flags = {0, 0};
    auto* pair = reinterpret_cast<uint8_t*>(&flags);
    set_vhm_entered_flag(pair, 1);
    EXPECT_EQ(flags.binvhm_mode, 1);
    EXPECT_EQ(get_vhm_entered_flag(pair), 1);
    EXPECT_EQ(get_vhm_mode_flag(pair), 0);
}

TEST_F(VhmTest, RebootWithPopupTellsTheHmiFirst) {
    Peer pm("PowerManager");
    Peer hmi("HMI_MID");
    EXPECT_EQ(OVRA_RequestPMReboot(1), 0);
    qel::Message m;
    ASSERT_TRUE(hmi.Next(&m));
    EXPECT_EQ(m.command, 0xB8u);
    EXPECT_TRUE(m.data.empty());
    ASSERT_TRUE(pm.Next(&m));
    EXPECT_EQ(m.command, 0xF40Eu);
    EXPECT_EQ(m.source, "USBUPDT_MID");
    // Stops the test on a wrong length, because the next line reads the payload as a four-byte
    // number.
    ASSERT_EQ(m.data.size(), 4u);
    EXPECT_EQ(frametest::As<uint32_t>(m), 0u);
}

TEST_F(VhmTest, RebootWithoutPopupOnlyAsksThePowerManager) {
    Peer pm("PowerManager");
    Peer hmi("HMI_MID");
    EXPECT_EQ(OVRA_RequestPMReboot(0), 0);
    qel::Message m;
    ASSERT_TRUE(pm.Next(&m));
    EXPECT_EQ(m.command, 0xF40Eu);
    EXPECT_TRUE(hmi.Silent());
}

// Even with the popup asked for, the HMI hears nothing when the reboot cannot be requested.
TEST_F(VhmTest, RebootWithoutPowerManagerTellsNobody) {
    Peer hmi("HMI_MID");
    EXPECT_EQ(OVRA_RequestPMReboot(1), -2);
    EXPECT_TRUE(hmi.Silent());
}

// The value has to reach both the global and the HMI, where it travels as a single byte.
TEST_F(VhmTest, ProgressIsKeptAndSent) {
    Peer hmi("HMI_MID");
    ovra_show_cuprogressbar(55);
    EXPECT_EQ(t_ConsCurrentStatus, 55);
    qel::Message m;
    ASSERT_TRUE(hmi.Next(&m));
    EXPECT_EQ(m.command, 0xD1u);
    EXPECT_EQ(m.data, std::vector<uint8_t>{55});
}

}  // namespace
