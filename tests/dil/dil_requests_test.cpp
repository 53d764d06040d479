// The requesters of a DIL and their answers: one generation at a time, the
// list of waiting sources, retries, the reuse of an encoded log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/ovra_globals.h"
#include "platform/kxlog.h"
#include "platform/unit_control.h"
#include "tests/common/odl_samples.h"
#include "tests/dil/dil_fixture.h"
#include "tests/dil/dil_test_support.h"
#include "tools/sim/peers/diag_service.h"
#include "vehicle_data/dil/dil_log.h"
#include "vehicle_data/dil/dil_messages.h"
#include "vehicle_data/dil/dil_request.h"

using dil_test::Answer;
using quarv_sim::OutboundDiagPeer;

namespace {

class DilRequests : public dil_test::DilThreadTest {
  protected:
    // A present ECU whose answer comes late enough for requests to join the list.
    void SlowEcu() {
        CacheOdl(odl_sample::Document({{"HS-CAN", {{"726", 1}}}}));
        OutboundDiagPeer::Ecu e = OutboundDiagPeer::Present({0x12345608});
        e.availabilityDelay = std::chrono::milliseconds(400);
        Ecus()->SetEcu(0x26, e);
    }
    // The device keys that sign the log's upload body can't be read: every
    // log is written without a body, a failed generation; or they can again.
    static void KeysReadable(bool readable) {
        static off_t size = 0;
        struct stat st;
        if (!readable && ::stat("/dev/hd0", &st) == 0 && st.st_size > 0) {
            size = st.st_size;
        }
        ASSERT_EQ(::truncate("/dev/hd0", readable ? size : 0), 0);
    }
    size_t OutboundRequests() {
        return sim_.Peer<quarv_sim::DiagServicePeer>()->OutboundRequests().size();
    }
};

std::vector<uint8_t> Status(uint8_t source, uint8_t status) {
    return {source, status};
}

TEST_F(DilRequests, EverySourceIsAnsweredOnceByOneGeneration) {
    SlowEcu();
    ASSERT_EQ(OVRA_SendDILRequst(0), 0);
    for (uint32_t source : {1u, 3u, 1u, 2u, 4u, 0u}) {
        ASSERT_EQ(OVRA_SendDILRequst(source), 0);
    }
    const auto answers = Answers(5);
    ASSERT_EQ(answers.size(), 5u);
    // The manager's answers come in the order the sources first asked; 1042 on its own queue.
    std::vector<Answer> manager;
    size_t utility = 0;
    for (const Answer& a : answers) {
        if (a.command == OVRA_UTIL_GEN_DIL_RESP) {
            ++utility;
            EXPECT_EQ(a.source, "USBUPDT_MID");
            continue;
        }
        EXPECT_EQ(a.source, "OvraDILReqHandlerThread");
        manager.push_back(a);
    }
    EXPECT_EQ(utility, 1u);
    ASSERT_EQ(manager.size(), 4u);
    EXPECT_EQ(manager[0].command, OVRA_DIL_RESP);
    EXPECT_EQ(manager[0].payload, Status(0, 1));
    EXPECT_EQ(manager[1].command, OVRA_DIL_RESP);
    EXPECT_EQ(manager[1].payload, Status(1, 1));
    EXPECT_EQ(manager[2].command, OVRA_DIL_POST_RESP);
    EXPECT_EQ(manager[2].payload, Status(3, 1));
    EXPECT_EQ(manager[3].command, OVRA_DIL_RESP);
    EXPECT_EQ(manager[3].payload, Status(4, 1));
    EXPECT_EQ(handler_->Generations(), 1u);
    EXPECT_FALSE(handler_->Busy());
    EXPECT_TRUE(handler_->List().Empty());
    // Sources 0 and 4 tell the manager of a triggered update first, 1 of the user's choice.
    EXPECT_EQ(ManagerNotices(), (std::vector<uint32_t>{1832, 1834, 1834, 1832, 1832}));
    EXPECT_EQ(OutboundRequests(), 7u)
        << "one probe, one DTC read, four data-blob requests, the log's one DID";
}

TEST_F(DilRequests, AnOddSourceIsTheTriggerWithoutTheManagerTold) {
    ASSERT_EQ(OVRA_SendDILRequst(7), 0);
    const auto answers = Answers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].command, OVRA_DIL_RESP);
    EXPECT_EQ(answers[0].payload, Status(0, 1));
    EXPECT_TRUE(ManagerNotices().empty());
}

TEST_F(DilRequests, ARequestWithoutSourceIsServedButAnsweredByNoMessage) {
    qel::LogCapture log;
    SendToThread("USBUPDT_MID", OVRA_DIL_REQ, {});
    EXPECT_TRUE(Answers(1, std::chrono::milliseconds(1500)).empty());
    EXPECT_EQ(dil_test::LogCount(log.Lines(), "Default case of OVRA_MANAGE_DIL_RESP"), 1u);
    EXPECT_FALSE(handler_->Busy());
    ASSERT_EQ(OVRA_SendDILRequst(2), 0);
    EXPECT_EQ(Answers(1).size(), 1u) << "the thread serves the next request";
}

TEST_F(DilRequests, AFailedGenerationIsTriedThreeTimesThenEveryoneHearsNo) {
    KeysReadable(false);
    ASSERT_EQ(OVRA_SendDILRequst(3), 0);
    ASSERT_EQ(OVRA_SendDILRequst(2), 0);
    auto answers = Answers(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].command, OVRA_DIL_POST_RESP);
    EXPECT_EQ(answers[0].payload, Status(3, 0));
    EXPECT_EQ(answers[1].command, OVRA_UTIL_GEN_DIL_RESP) << "answered also after a failure";
    EXPECT_EQ(handler_->Generations(), 3u);
    EXPECT_EQ(handler_->RetryCount(), 0);

    // A fresh list has three tries again.
    ASSERT_EQ(OVRA_SendDILRequst(1), 0);
    answers = Answers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].payload, Status(1, 0));
    EXPECT_EQ(handler_->Generations(), 6u);

    // With its keys back the log the tries left gets its body: no new generation.
    KeysReadable(true);
    ASSERT_EQ(OVRA_SendDILRequst(1), 0);
    answers = Answers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].payload, Status(1, 1));
    EXPECT_EQ(handler_->Generations(), 6u);
}

TEST_F(DilRequests, AnEncodedLogInTheCacheIsReusedWithoutAskingTheVehicle) {
    const std::string body = "{\"data\":[\"AAEC\"]}";
    dil_test::WriteFile(kOvraEncodedInterrogatorLog, body);
    json_msg.clear();
    ASSERT_EQ(OVRA_SendDILRequst(0), 0);
    ASSERT_EQ(OVRA_SendDILRequst(3), 0);
    const auto answers = Answers(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].payload, Status(0, 1));
    EXPECT_EQ(answers[1].payload, Status(3, 1));
    EXPECT_EQ(json_msg, body);
    EXPECT_EQ(handler_->Generations(), 0u);
    EXPECT_EQ(OutboundRequests(), 0u) << "no ODL read, no probe";
}

TEST_F(DilRequests, MessagesFromStrangersAreNotTaken) {
    qel::LogCapture log;
    SendToThread("HMI_MID", OVRA_DIL_REQ, {2, 0, 0, 0});
    SendToThread("OvraDILReqHandlerThread", OVRA_MANAGE_DIL_RESP, {2, 1});  // none was posted
    SendToThread("USBUPDT_MID", OVRA_MANAGE_DIL_RESP, {2, 1});
    SendToThread("HMI_MID", OVRA_DIL_PHASE_TIMER, {});
    EXPECT_TRUE(Answers(1, std::chrono::milliseconds(1000)).empty());
    EXPECT_EQ(handler_->Generations(), 0u);
    EXPECT_EQ(dil_test::LogCount(log.Lines(), "OVRA_MANAGE_DIL_RESP of 2 bytes not expected"), 1u);
}

}  // namespace
