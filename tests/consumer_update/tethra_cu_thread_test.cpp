// "OvraAppConsUpdatThread" with its real start callback and tables behind the
// main thread's phone-link handlers: the log goes to the phone (164), the
// reply the phone delivers (185) is acknowledged (144), decoded and acted on,
// and every request of the manager ends with one answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consumer_update/cloud/cloud_files.h"
#include "consumer_update/cloud/cu_protocol.h"
#include "consumer_update/lumop_ids.h"
#include "consumer_update/phone/phone_link.h"
#include "consumer_update/phone/phone_protocol.h"
#include "frame/ovra_globals.h"
#include "manager/quarv_mgr_ids.h"
#include "tests/common/test_bytes.h"
#include "tests/common/test_files.h"
#include "tests/consumer_update/phone_link_support.h"
#include "tools/cloud/cloud_reply.h"
#include "vehicle_data/snapshot/dil_files.h"
#include "vehicle_data/snapshot/upload_body.h"

namespace {

using namespace quarv_cloud;
using phone_test::FileMsg;
using phone_test::kCache;
using phone_test::PhoneLinkRig;
using qel_test::Exists;
using qel_test::ReadFile;

constexpr uint32_t kApp = 7;
constexpr const char* kPhone = "TethraService";
const std::string kOdl = "<?xml version=\"1.0\"?>\n<OTAOptimizedDIDList version=\"7\"/>\n";
const std::string kManifest = "[LUMOGen3.0_ALL]\nItem1 = A\nOpen1 = http://cdn.example/a.tar.gz\n";

std::vector<uint32_t> Commands(const std::vector<qel::Message>& messages) {
    std::vector<uint32_t> out;
    for (const auto& m : messages) {
        out.push_back(m.command);
    }
    return out;
}

class TethraCuThread : public ::testing::Test {
  protected:
    void SetUp() override {
        OVRA_Set_LumoP_IDs(kLumoPIdsVehicleLog, OVRA_LumoPIds{40, 7});
        MakeLog();
        ASSERT_EQ(rig_.Deliver(kPhone, TETHRA_APP_CONNECTED, qel_test::Words({kApp})), 0);
        rig_.Drain(kOvraMgrThreadName);
    }
    // The vehicle log and its upload body, as the DIL request thread makes them.
    static void MakeLog() {
        qel_test::WriteFile(kDilLogFile,
                            "<?xml version=\"1.0\"?>\n<p:OTAModuleSnapShot version=\"1\"/>\n");
        ASSERT_EQ(DIL_TO_JSON(), 0);
    }
    void Ask(uint32_t command = EOVRA_Manager_TETHRA_UpdateRequest) {
        McHandle s = McOpenSender(kOvraTethraCuThread);
        ASSERT_NE(s, nullptr);
        const uint32_t type = 3;
        EXPECT_EQ(McSend(s, kOvraMgrThreadName, command, sizeof(type), &type), 0);
        McClose(s);
    }
    // The phone delivers the cloud's reply of `packets` as a file of the cache.
    std::string Deliver(const std::vector<ReplyPacket>& packets, const std::string& name) {
        const std::string file = std::string(kCache) + name;
        qel_test::WriteFile(file, BuildReply(packets));
        EXPECT_EQ(rig_.Deliver(kPhone, TETHRA_PKG_AVAILABILITY_TO_OVRA, FileMsg(kApp, file)), 0);
        return file;
    }
    // The files handed to the phone (164), each checked for the connected application.
    std::vector<std::string> Handed(const std::vector<qel::Message>& phone) {
        std::vector<std::string> out;
        for (const auto& m : phone) {
            if (m.command != OVRA_TETHRA_CLOUD_MSG) {
                continue;
            }
            EXPECT_EQ(m.data, FileMsg(kApp, phone_test::Text(m.data, 4, 256)));
            out.push_back(phone_test::Text(m.data, 4, 256));
        }
        return out;
    }
    PhoneLinkRig rig_{true};
};

TEST_F(TethraCuThread, EachReplyOfTheCloudEndsWithOneAnswer) {
    const struct {
        const char* what;
        std::vector<std::vector<ReplyPacket>> replies;  // one per delivery
        uint32_t answer;
        bool manifest;
        size_t handed;  // times the log went to the phone
    } cases[] = {
        {"a manifest", {{Manifest(kManifest)}}, EOVRA_Manager_Found_BOM, true, 1},
        {"an ODL only", {{Odl(kOdl)}}, EOVRA_Manager_NoSWUpdateAvailable, false, 1},
        {"an id list, then a manifest",
         {{IdList({{4, 90, 3}})}, {Manifest(kManifest)}},
         EOVRA_Manager_Found_BOM,
         true,
         2},
        {"busy, then an ODL",
         {{Status(2)}, {Odl(kOdl)}},
         EOVRA_Manager_NoSWUpdateAvailable,
         false,
         2},
        {"no reply of the cloud",
         {{RawString("oops")}},
         EOVRA_Manager_NoSWUpdateAvailable,
         false,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(kCuManifestFile);
        g_bDeferMessage = false;
        Ask();
        std::vector<std::string> handed = Handed(rig_.Answers(kPhone));
        for (size_t i = 0; i < c.replies.size(); ++i) {
            const std::string file = Deliver(c.replies[i], "reply" + std::to_string(i) + ".txt");
            const auto phone = rig_.Answers(kPhone);
            ASSERT_FALSE(phone.empty());
            EXPECT_EQ(phone[0].command, TETHRA_PKG_AVAILABILITY_TO_OVRA_ACK);
            EXPECT_TRUE(phone[0].data.empty());
            for (const std::string& h : Handed(phone)) {
                handed.push_back(h);
            }
            EXPECT_FALSE(Exists(file)) << "the reply is read whole";
            if (i + 1 < c.replies.size()) {
                // Sent again: the next reply is taken without a release.
                EXPECT_FALSE(g_bDeferMessage.load());
            }
        }
        EXPECT_EQ(handed, std::vector<std::string>(c.handed, kDilBodyFile));
        const auto answers = rig_.Answers(kOvraMgrThreadName);
        EXPECT_EQ(Commands(answers), std::vector<uint32_t>{c.answer});
        EXPECT_EQ(Exists(kCuManifestFile), c.manifest);
        if (c.manifest) {
            EXPECT_EQ(ReadFile(kCuManifestFile), kManifest);
        }
        // The log for the next check (a new ODL made the last one stale).
        MakeLog();
    }
}

// A manifest of an earlier exchange in the cache does not answer this one: the
// reply is decoded, and what it says is what the manager hears.
TEST_F(TethraCuThread, TheDeliveredReplyIsDecodedWhateverTheCacheHolds) {
    qel_test::WriteFile(kCuManifestFile, kManifest);
    Ask();
    ASSERT_EQ(Handed(rig_.Answers(kPhone)).size(), 1u);
    Deliver({Odl(kOdl)}, "reply.txt");
    EXPECT_EQ(Commands(rig_.Answers(kOvraMgrThreadName)),
              std::vector<uint32_t>{EOVRA_Manager_NoSWUpdateAvailable});
    EXPECT_EQ(ReadFile(kCuOdlFile), kOdl);
}

TEST_F(TethraCuThread, TheLogAfterAnInstallationGoesToThePhoneAsForACheck) {
    Ask(EOVRA_Manager_CUSuccess_PostDilREQ);
    EXPECT_EQ(Handed(rig_.Answers(kPhone)), std::vector<std::string>{kDilBodyFile});
    EXPECT_TRUE(rig_.Drain(kOvraMgrThreadName).empty());
}

// What can't reach the cloud, or comes back unreadable, ends the check at once
// with "no update", and the user who asked is told it failed.
TEST_F(TethraCuThread, ACheckThatCannotBeMadeEndsWithOneAnswer) {
    gusersel_cu_triggered = 1;
    std::remove(kDilBodyFile);
    Ask();
    EXPECT_EQ(Commands(rig_.Answers(kOvraMgrThreadName)),
              std::vector<uint32_t>{EOVRA_Manager_NoSWUpdateAvailable});
    EXPECT_TRUE(Handed(rig_.Drain(kPhone)).empty());
    auto hmi = rig_.Answers("HMI_MID");
    ASSERT_EQ(hmi.size(), 1u);
    EXPECT_EQ(hmi[0].command, OVRA_USER_SELECT_CU_START_RES);
    EXPECT_EQ(hmi[0].data, std::vector<uint8_t>{0});

    // The reply's body as the thread takes it from the main thread, naming a
    // file outside the cache.
    MakeLog();
    gusersel_cu_triggered = 1;
    Ask();
    ASSERT_EQ(Handed(rig_.Answers(kPhone)).size(), 1u);
    McHandle s = McOpenSender(kOvraTethraCuThread);
    ASSERT_NE(s, nullptr);
    const std::vector<uint8_t> body = FileMsg(kApp, "/etc/hostname");
    EXPECT_EQ(McSend(s, kOvraMainQueue, EOVRA_Tethra_PktAvailable,
                     static_cast<uint32_t>(body.size()), body.data()),
              0);
    McClose(s);
    EXPECT_EQ(Commands(rig_.Answers(kPhone)),
              std::vector<uint32_t>{TETHRA_PKG_AVAILABILITY_TO_OVRA_ACK});
    EXPECT_EQ(Commands(rig_.Answers(kOvraMgrThreadName)),
              std::vector<uint32_t>{EOVRA_Manager_NoSWUpdateAvailable});
    hmi = rig_.Answers("HMI_MID");
    ASSERT_EQ(hmi.size(), 1u);
    EXPECT_EQ(hmi[0].data, std::vector<uint8_t>{0});
}

}  // namespace
