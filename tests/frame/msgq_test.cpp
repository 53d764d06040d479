// The destination table and the send functions against real queues.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/ovra_msgq.h"
#include "platform/kxlog.h"
#include "tests/frame/frame_peer_support.h"

namespace {

using frametest::Peer;

// The handle table is global, so it is closed before and after each test. Without that, a row
// opened by one test would stay open in the next and hide the warning or the failed open expected
// there.
class MsgqTest : public ::testing::Test {
  protected:
    void SetUp() override { OVRA_CloseMcHandle(); }
    void TearDown() override { OVRA_CloseMcHandle(); }
};

int CountLines(const qel::LogCapture& log, const std::string& text) {
    int n = 0;
    for (const std::string& line : log.Lines()) {
        // The comparison adds 0 or 1, so a line counts once even if the text occurs in it twice.
        n += line.find(text) != std::string::npos;
    }
    return n;
}

TEST_F(MsgqTest, TableHoldsTheTenDestinationsInOrder) {
    const char* names[] = {"PowerManager",     "HMI_MID",      "USBUPDT_MID",   "BT_MID",
                           "MediaService",     "WIFI_MID",     "TethraService", "UTIL_MID",
                           "NAV_FRAMEWORK_IF", "VCA_MGR_QUEUE"};
    for (uint32_t i = 0; i < OVRA_MSGQ_ROWS; ++i) {
        // Row i has to carry id i, since the tests below address rows by bare numbers, such as 0
        // for PowerManager and 3 for BT_MID.
        EXPECT_EQ(gstOVRA_MsgQhandles[i].destinationId, i);
        EXPECT_STREQ(gstOVRA_MsgQhandles[i].queueName, names[i]);
    }
}

TEST_F(MsgqTest, SendBeforeOpenOpensTheRowOnceWithOneWarning) {
    Peer pm("PowerManager");
    ASSERT_TRUE(pm.IsOpen());
    qel::LogCapture log;
    const uint32_t word = 7;
    EXPECT_EQ(OVRA_SendMcMsg(0, "USBUPDT_MID", 0xF508, 0, nullptr), 0);
    EXPECT_EQ(OVRA_SendMcMsg(0, "USBUPDT_MID", 0xF40D, sizeof(word), &word), 0);
    // The first send finds no handle, warns and opens the row; the second uses the handle kept
    // there, so the count is 1 and not 2.
    EXPECT_EQ(CountLines(log, "PowerManager MsgQHnld is NULL !! Init is not proper"), 1);

    qel::Message m;
    ASSERT_TRUE(pm.Next(&m));
    EXPECT_EQ(m.command, 0xF508u);
    EXPECT_EQ(m.source, "USBUPDT_MID");
    EXPECT_TRUE(m.data.empty());
    ASSERT_TRUE(pm.Next(&m));
    EXPECT_EQ(m.command, 0xF40Du);
    EXPECT_EQ(frametest::As<uint32_t>(m), 7u);
}

TEST_F(MsgqTest, SendAfterOpeningTheTableLogsNoWarning) {
    Peer hmi("HMI_MID");
    EXPECT_EQ(OVRA_OpenMcHandle(), 0);
    qel::LogCapture log;
    const uint8_t percent = 40;
    EXPECT_EQ(OVRA_SendMcMsg(1, "USBUPDT_MID", 0xD1, 1, &percent), 0);
    EXPECT_EQ(CountLines(log, "MsgQHnld is NULL"), 0);
    qel::Message m;
    ASSERT_TRUE(hmi.Next(&m));
    // The braces make a vector with the single element 40; parentheses would make 40 zero bytes.
    EXPECT_EQ(m.data, std::vector<uint8_t>{40});
}

TEST_F(MsgqTest, RowWhoseOpenFailedIsRetriedAtTheNextSend) {
    EXPECT_EQ(OVRA_OpenMcHandle(), 0);  // no BT_MID yet
    EXPECT_EQ(gstOVRA_MsgQhandles[OVRA_MSGQ_BT].sender, nullptr);
    // With no BT_MID queue the send fails and must leave the row able to try again. Once the peer
    // exists, the same call succeeds without another OVRA_OpenMcHandle.
    EXPECT_NE(OVRA_SendMcMsg(3, "USBUPDT_MID", 0x300, 0, nullptr), 0);
    Peer bt("BT_MID");
    EXPECT_EQ(OVRA_SendMcMsg(3, "USBUPDT_MID", 0x300, 0, nullptr), 0);
    qel::Message m;
    ASSERT_TRUE(bt.Next(&m));
    EXPECT_EQ(m.command, 0x300u);
}

TEST_F(MsgqTest, RowsNeverShareAHandle) {
    std::vector<std::unique_ptr<Peer>> peers;
    for (const auto& row : gstOVRA_MsgQhandles) {
        // USBUPDT_MID is left out of the loop because the test reads from that queue afterwards
        // and needs its peer under a name of its own.
        if (std::strcmp(row.queueName, "USBUPDT_MID") != 0) {
            peers.push_back(std::make_unique<Peer>(row.queueName));
        }
    }
    Peer self("USBUPDT_MID");
    OVRA_OpenMcHandle();
    for (uint32_t i = 0; i < OVRA_MSGQ_ROWS; ++i) {
        // Null is ruled out first, as two unopened rows would compare equal and look like a shared
        // handle.
        ASSERT_NE(gstOVRA_MsgQhandles[i].sender, nullptr);
        for (uint32_t j = i + 1; j < OVRA_MSGQ_ROWS; ++j) {
            EXPECT_NE(gstOVRA_MsgQhandles[i].sender, gstOVRA_MsgQhandles[j].sender);
        }
    }
    EXPECT_EQ(OVRA_SendMcMsg(2, "USBUPDT_MID", 0x412, 0, nullptr), 0);
    qel::Message m;
    ASSERT_TRUE(self.Next(&m));
    EXPECT_EQ(m.command, 0x412u);
}

TEST_F(MsgqTest, IdOutsideTheTableSendsNothing) {
    // With ten rows, 10 is the first id past the end. 0xFFFFFFFF would be -1 in a signed
    // comparison and so pass a check of the upper bound alone.
    EXPECT_NE(OVRA_SendMcMsg(10, "USBUPDT_MID", 1, 0, nullptr), 0);
    EXPECT_NE(OVRA_SendMcMsg(0xFFFFFFFF, "USBUPDT_MID", 1, 0, nullptr), 0);
}

TEST_F(MsgqTest, SendByNameToAMissingQueueFails) {
    qel::LogCapture log;
    EXPECT_EQ(OVRA_SendMessageToQueue("NoSuchQueue", "USBUPDT_MID", 1, 0, nullptr), -2);
    EXPECT_TRUE(log.Contains("Failed to open Destination Queue NoSuchQueue"));
}

TEST_F(MsgqTest, SendByNameCarriesSourceCommandAndPayload) {
    Peer mgr("OvraMgrThread");
    const char payload[] = "abc";
    // Length 4 takes in the terminator of "abc", which lets the receiving side build a string
    // straight from the payload bytes.
    EXPECT_EQ(OVRA_SendMessageToQueue("OvraMgrThread", "InstallThread", 1804, 4, payload), 0);
    EXPECT_EQ(OVRA_SendMessageToQueue("OvraMgrThread", "USBUPDT_MID", 0x71F, 0, nullptr), 0);
    qel::Message m;
    ASSERT_TRUE(mgr.Next(&m));
    EXPECT_EQ(m.source, "InstallThread");
    EXPECT_EQ(m.command, 1804u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data.data())), "abc");
    ASSERT_TRUE(mgr.Next(&m));
    EXPECT_EQ(m.command, 0x71Fu);
    EXPECT_TRUE(m.data.empty());
}

TEST_F(MsgqTest, EventRecordGoesToTheManagerWithItsSecondWordAsCommand) {
    Peer mgr("OvraMgrThread");
    const int16_t event[4] = {1, -2, 3, 4};
    EXPECT_EQ(OVRA_SendMessage(event), 0);
    qel::Message m;
    ASSERT_TRUE(mgr.Next(&m));
    // The second word, -2, is sign-extended from 16 to 32 bits, giving 0xFFFFFFFE and not 0xFFFE.
    // The payload is still the whole record, four words of two bytes.
    EXPECT_EQ(m.command, 0xFFFFFFFEu);
    EXPECT_EQ(m.data.size(), 8u);
}

// Reopening the table while other threads send through it: every send goes
// out on an open handle (the sanitizers see any use of a closed one).
TEST_F(MsgqTest, ReopeningWhileOtherThreadsSendLosesNoHandle) {
    Peer hmi("HMI_MID");
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&] {
            while (!stop) {
                const uint8_t b = 1;
                if (OVRA_SendMcMsg(1, "USBUPDT_MID", 0xD1, 1, &b) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        OVRA_OpenMcHandle();
    }
    // The senders loop until they see this flag, so it must be set before the joins or they would
    // never return. The failure count is read after the joins, when no thread can still add to it.
    stop = true;
    for (auto& t : senders) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
