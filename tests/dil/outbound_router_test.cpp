// The main thread's router of outbound answers, bound as the frame binds it,
// with the outbound service played by sends of the test and the DIL request
// thread by a queue of the test.
#include "vehicle_data/interrogation/outbound_router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/mc_inbox.h"
#include "platform/mc_queue.h"
#include "tests/platform/qel_test_support.h"
#include "tools/sim/peers/outbound_diag_service.h"
#include "vehicle_data/snapshot/did_request.h"

using quarv_sim::OutboundDiagPeer;

namespace {

constexpr uint32_t kNone = 0;  // nothing forwarded

// One answer of the service and the place it must end at. With awaited set, the test arms the wait
// for appId before it sends, and forwarded is then kNone.
struct Case {
    const char* what;
    uint32_t status;
    uint32_t appId;
    std::vector<uint8_t> data;
    uint32_t forwarded;  // 435 to 437, or kNone: handed over to the awaiting writer
    bool awaited;        // the log writer waits for the answer of this AppID
};

class OutboundRouter : public ::testing::Test {
  protected:
    OutboundRouter() : main_("USBUPDT_MID") {}
    void SetUp() override {
        eQelStatus st = QEL_STATUS_SUCCESS;
        dil_ = qel::Inbox::Open("OvraDILReqHandlerThread", &st);
        ASSERT_NE(dil_, nullptr);
        main_.Run([](void* h) {
            ASSERT_EQ(QelAttachCallbackToDispatcher(h, "VS_OutBoundDiagService", 0xF00A,
                                                    &OVRA_Response_for_Outbound_Data),
                      QEL_STATUS_SUCCESS);
        });
        // The wait and its answer live behind the OVRA_ functions and not in the fixture, so they
        // can outlast a test. The cancel keeps a wait armed by one test out of the next.
        OVRA_CancelDidAnswer();
    }

    // Sends the record as the outbound service and waits for its handling.
    void Send(const std::vector<uint8_t>& record) {
        McHandle s = McOpenSender("USBUPDT_MID");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(McSend(s, "VS_OutBoundDiagService", 0xF00A, static_cast<uint32_t>(record.size()),
                         record.data()),
                  QEL_STATUS_SUCCESS);
        McClose(s);
        // An empty job behind the message: when it returns, the callback has dealt with the
        // record. The checks can then ask for the hand-over with a timeout of zero.
        main_.Run([](void*) {});
    }

    // The claimed length is set apart from the data so that the two can disagree, as in the clamp
    // test, where 4095 bytes travel with claims from 0 to 65535.
    static std::vector<uint8_t> Record(uint32_t status, uint32_t appId,
                                       const std::vector<uint8_t>& data,
                                       std::optional<uint16_t> claimed = std::nullopt) {
        OutboundDiagPeer::Answer a;
        a.status = status;
        a.appId = appId;
        a.sourceAddress = 0x26;
        a.targetAddress = 0xD0;
        a.data = data;
        a.claimedLength = claimed;
        return OutboundDiagPeer::AnswerRecord(a);
    }

    // What reached the DIL request thread's queue.
    std::vector<qel::Message> Forwarded() {
        std::vector<qel::Message> out;
        qel::Message m;
        // Each turn starts a new deadline, so the loop ends after the first 50 ms without a
        // message and leaves the queue drained for the next case.
        while (
            dil_->PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50), &m)) {
            out.push_back(m);
        }
        return out;
    }

    static bool TakeHandOver(std::vector<uint8_t>* data) {
        const bool taken = OVRA_TakeDidAnswer(data, std::chrono::milliseconds(0));
        OVRA_CancelDidAnswer();
        return taken;
    }

    qeltest::MainDispatcher main_;
    std::unique_ptr<qel::Inbox> dil_;
};

TEST_F(OutboundRouter, EachKindGoesItsWay) {
    // An awaited AppID goes before the other rules: 62 D1 00 is forwarded as 435 for 0x726 but
    // handed over while 0xD100 is awaited. Among the rest the payload counts before the AppID: 59
    // 02 FF is 436 even with 0xF111DB, which gives 437 with 62 F1 11.
    const Case cases[] = {
        {"availability", 0, 0x726, {0x62, 0xD1, 0x00, 0x01}, 435, false},
        {"availability, request echo", 0, 0x726, {0x22, 0xD1, 0x00}, 435, false},
        {"availability whatever its AppID and status", 1, 0xF111DB, {0x62, 0xD1, 0x00}, 435, false},
        {"no answer", 2, 0x726, {}, 435, false},
        {"data blob", 0, 0xF111DB, {0x62, 0xF1, 0x11, 0x41}, 437, false},
        {"data blob, other DID", 0, 0xD704DB, {0x22, 0xD7, 0x04}, 437, false},
        {"DTC", 0, 0x726, {0x59, 0x02, 0xFF}, 436, false},
        {"DTC, request echo", 0, 0x726, {0x19, 0x02, 0x08}, 436, false},
        {"DTC with a data-blob AppID", 0, 0xF111DB, {0x59, 0x02, 0xFF}, 436, false},
        {"status 2 with a data-blob AppID", 2, 0xF111DB, {0x7F, 0x22, 0x31}, 435, false},
        {"single DID", 0, 0xF190, {0x62, 0xF1, 0x90, 0x41}, kNone, true},
        {"single DID, negative, status 2", 2, 0xF190, {0x62, 0xF1, 0x90}, kNone, true},
        {"negative UDS answer", 1, 0xF190, {0x7F, 0x22, 0x31}, kNone, true},
        {"data-blob AppID without 62", 0, 0xF111DB, {0x7F, 0x22, 0x31}, kNone, true},
        // The writer's answer whatever its kind: an ECU that did not answer.
        {"awaited DID, no answer", 2, 0xF190, {}, kNone, true},
        {"awaited DID D100", 0, 0xD100, {0x62, 0xD1, 0x00, 0x07}, kNone, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.awaited) {
            // Armed before the send, since an answer that finds no wait is dropped.
            OVRA_AwaitDidAnswer(c.appId);
        }
        Send(Record(c.status, c.appId, c.data));
        const auto out = Forwarded();
        std::vector<uint8_t> handed;
        const bool handedOver = TakeHandOver(&handed);
        if (c.forwarded == kNone) {
            EXPECT_TRUE(out.empty());
            ASSERT_TRUE(handedOver);
            // Only status 0 passes the bytes on. For status 1 or 2 the writer still gets its
            // answer, but as an empty vector: 62 F1 90 with status 2 hands over no bytes.
            EXPECT_EQ(handed, c.status == 0 ? c.data : std::vector<uint8_t>{});
            continue;
        }
        EXPECT_FALSE(handedOver) << "a forwarded answer is not handed over";
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].command, c.forwarded);
        EXPECT_EQ(out[0].source, "USBUPDT_MID");
        ASSERT_EQ(out[0].data.size(), sizeof(VSOutboundDiagResponsetoApp));
        VSOutboundDiagResponsetoApp a;
        std::memcpy(&a, out[0].data.data(), sizeof(a));
        EXPECT_EQ(a.AppID, c.appId);
        EXPECT_EQ(a.Status, c.status);
        // Fewer than 3 bytes are reported as length 0. In this table that concerns the empty
        // answer; the clamp test has a claim of 2 that becomes 0.
        EXPECT_EQ(a.ADataBufferLength, c.data.size() < 3 ? 0u : c.data.size());
    }
}

TEST_F(OutboundRouter, TheLengthIsClampedOnceBeforeAnythingReadsIt) {
    struct Clamp {
        uint16_t claimed;
        uint16_t forwarded;
    };
    // A full buffer that starts with 59, so claims of 65535 and 4096 are cut to 4095 while 3 stays
    // 3. Claims below 3 become 0, yet a message is still forwarded; its command is not checked
    // here.
    std::vector<uint8_t> dtcs(4095, 0x11);
    dtcs[0] = 0x59;
    for (const Clamp& c : {Clamp{65535, 4095}, Clamp{4096, 4095}, Clamp{4095, 4095}, Clamp{3, 3},
                           Clamp{2, 0}, Clamp{0, 0}}) {
        SCOPED_TRACE(c.claimed);
        Send(Record(0, 0x726, dtcs, c.claimed));
        const auto out = Forwarded();
        ASSERT_EQ(out.size(), 1u);
        VSOutboundDiagResponsetoApp a;
        std::memcpy(&a, out[0].data.data(), sizeof(a));
        EXPECT_EQ(a.ADataBufferLength, c.forwarded);
    }
    // A single DID answer claiming more than its buffer hands over at most the buffer.
    std::vector<uint8_t> value(4095, 0x42);
    value[0] = 0x62;
    OVRA_AwaitDidAnswer(0xF190);
    Send(Record(0, 0xF190, value, 65535));
    std::vector<uint8_t> handed;
    ASSERT_TRUE(TakeHandOver(&handed));
    EXPECT_EQ(handed, value);
}

TEST_F(OutboundRouter, AMessageOfAnotherSizeIsRefused) {
    for (size_t size : {size_t{0}, size_t{4095}, size_t{4110}, size_t{4112}, size_t{8000}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> record = Record(0, 0x726, {0x62, 0xD1, 0x00});
        // The record is an ordinary availability answer until it is cut or padded with zeros, so
        // its size is what gets it refused. A longer record is refused like a shorter one.
        record.resize(size, 0);
        Send(record);
        EXPECT_TRUE(Forwarded().empty());
        std::vector<uint8_t> handed;
        EXPECT_FALSE(TakeHandOver(&handed));
    }
}

TEST_F(OutboundRouter, TheWaitingRequesterWakesWithItsAnswer) {
    std::vector<uint8_t> got;
    bool woke = false;
    // Armed on the test's thread before the requester starts, so the answers below find the wait
    // however late that thread is scheduled.
    OVRA_AwaitDidAnswer(0xF190);
    std::thread requester([&] { woke = OVRA_TakeDidAnswer(&got, std::chrono::seconds(20)); });
    // An answer to an earlier DID is late and dropped; the awaited one wakes the requester.
    Send(Record(0, 0xF188, {0x62, 0xF1, 0x88, 0x11}));
    Send(Record(0, 0xF190, {0x62, 0xF1, 0x90, 0x57, 0x30}));
    // The requester writes got and woke, so they may be read only after the join.
    requester.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x62, 0xF1, 0x90, 0x57, 0x30}));
    EXPECT_TRUE(Forwarded().empty());
}

TEST_F(OutboundRouter, AnAnswerNobodyWaitsForIsDropped) {
    Send(Record(0, 0xF190, {0x62, 0xF1, 0x90, 0x41}));
    EXPECT_TRUE(Forwarded().empty());
    std::vector<uint8_t> handed;
    EXPECT_FALSE(TakeHandOver(&handed));
    // Armed afterwards, the wait does not take it either.
    OVRA_AwaitDidAnswer(0xF190);
    // An unawaited answer is not kept for a later wait, so this one runs out after its 50 ms. A
    // requester has to arm the wait before it sends its request.
    EXPECT_FALSE(OVRA_TakeDidAnswer(&handed, std::chrono::milliseconds(50)));
}

}  // namespace
