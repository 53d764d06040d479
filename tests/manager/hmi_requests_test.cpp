// The HMI's requests on the main thread, bound through the tables the main
// thread attaches, with the HMI, the manager thread and the requesters played
// by queues of the test.
#include "manager/quarv_hmi_requests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/ovra_msg_ids.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_clean.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_version_records.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/mc_inbox.h"
#include "platform/mmcfg.h"
#include "platform/qel_framework.h"
#include "platform/utility_delete_files.h"
#include "tests/common/test_files.h"
#include "tests/manager/mgr_test_support.h"
#include "tests/platform/qel_test_support.h"

namespace {

using mgrtest::Sent;

// Reads a fixed-size field of a reply. A field filled to its last byte may have no terminator, so
// the length is bounded by the field's size.
std::string Text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// Writes one version record as "key = value" lines, in a file named after the part number. This
// changes the disk only: a test must call OVRA_read_InfFiles() afterwards to load the records
// before it sends a request. The save location and the file size are the same in each record.
void WriteVersionRecord(const std::string& qpn, const std::string& type, const std::string& version,
                        const std::string& hash) {
    qel_test::WriteFile(std::string(OVRA_VERSION_DIR) + qpn + OVRA_VERSION_INF_SUFFIX,
                        "Varnek Part Number = " + qpn + "\nVersion Number = " + version +
                            "\nType = " + type + "\nSave Location = /fs/images/\nFile1 = " + qpn +
                            ".img\nFile1 Hash Value = " + hash + "\nFile1 Size = 10\n");
}

class HmiRequests : public ::testing::Test {
  protected:
    HmiRequests() : main_("USBUPDT_MID") {}
    void SetUp() override {
        // The fixture and its tests delete and write files at fixed paths such as
        // OVRA_VERSION_DIR, so it stops here unless the unit root is set.
        ASSERT_NE(std::getenv("QUARV_UNITROOT"), nullptr) << "run through the unit-root runner";
        eQelStatus st = 0;
        // The order of this list is the order of Drain()'s result, and the expected lists in the
        // tests rely on it: HMI first, then the manager, with the log handler last.
        for (const char* q : {"HMI_MID", "OvraMgrThread", "GAL Application", "TethraService",
                              "OvraDILReqHandlerThread"}) {
            peers_.push_back(qel::Inbox::Open(q, &st));
            ASSERT_NE(peers_.back(), nullptr) << q;
        }
        savedPersist_ = Obj_PersistData;
        Obj_PersistData = &persist;
        ConsUpdt_triggered = 0;
        gusersel_cu_triggered = 0;
        trigger_CU = 0;
        ASSERT_EQ(0, UtilityDeleteFiles(OVRA_VERSION_DIR));
        // Deleting the files does not touch records already loaded, so the table in memory is
        // cleared as well; otherwise an earlier test's versions could be answered.
        for (OVRA_InfData& r : g_ObjVersionINF) {
            r = OVRA_InfData();
        }
        // The tables are attached on the dispatcher, with the handle it passes in, because that is
        // where Request() expects its messages to be handled.
        main_.Run([](void* h) {
            ASSERT_EQ(OVRA_OpenMcHandle(), 0);
            ASSERT_EQ(OVRA_AttachHmiRequestTables(h), 0);
        });
        // Setup may leave messages behind; they are discarded so that the first Request() returns
        // only its own answers.
        Drain();
    }
    void TearDown() override {
        Obj_PersistData = savedPersist_;
        ConsUpdt_triggered = 0;
        gusersel_cu_triggered = 0;
        trigger_CU = 0;
    }
    // Sends the request as `source` and returns what reached the HMI and the
    // other queues once the main thread has handled it.
    std::vector<Sent> Request(uint32_t command, const char* source = "HMI_MID") {
        // Sends as a separate process would, through a sender handle of its own. The source name
        // is part of the message and selects the binding, which is how one test can pose as
        // several requesters. No payload is sent.
        McHandle s = McOpenSender("USBUPDT_MID");
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(McSend(s, source, command, 0, nullptr), QEL_STATUS_SUCCESS);
        McClose(s);
        // The empty task is the wait: it runs behind the request on the dispatcher. Without it
        // Drain() could look at the queues before the handler has sent its answers.
        main_.Run([](void*) {});
        return Drain();
    }
    // What the peers' queues hold, in the order of the peers.
    std::vector<Sent> Drain() {
        std::vector<Sent> out;
        for (auto& inbox : peers_) {
            qel::Message m;
            // A queue counts as empty after 50 ms of silence, so a call takes at least 250 ms for
            // the five peers. The result is grouped by queue: it shows the order of messages
            // within one queue, but not which of two queues was served first.
            while (inbox->PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50),
                                   &m)) {
                out.push_back({inbox->Name(), m.command, m.source, m.data});
            }
        }
        return out;
    }
    // Reduces messages to queue and command for comparison with a Cmds list, checking on the way
    // that each was sent by the main thread. Payloads are lost here, so tests that care about them
    // look at the Sent list itself.
    static std::vector<std::pair<std::string, uint32_t>> Commands(const std::vector<Sent>& sent) {
        std::vector<std::pair<std::string, uint32_t>> out;
        for (const Sent& s : sent) {
            EXPECT_EQ(s.source, "USBUPDT_MID");
            out.emplace_back(s.queue, s.command);
        }
        return out;
    }

    OVRA_PersistData persist;

  private:
    qeltest::MainDispatcher main_;
    std::vector<std::unique_ptr<qel::Inbox>> peers_;
    OVRA_PersistData* savedPersist_ = nullptr;
};

using Cmds = std::vector<std::pair<std::string, uint32_t>>;

TEST_F(HmiRequests, UserSelectedUpdateIsAcknowledgedEachTime) {
    // The second pass starts with ConsUpdt_triggered already 1 and must give the same three
    // messages. The automatic trigger, in contrast, refuses while an update is running.
    for (int i = 0; i < 2; ++i) {
        const auto sent = Request(OVRA_USER_SELECT_CU_START_REQ);
        // The user's choice asks for a vehicle log (source 1) after telling the manager.
        EXPECT_EQ(Commands(sent), (Cmds{{"HMI_MID", OVRA_USER_SELECT_CU_START_ACK},
                                        {"OvraMgrThread", 1834},
                                        {"OvraDILReqHandlerThread", 433}}));
        ASSERT_EQ(sent.size(), 3u);
        // The source as a 32-bit little-endian word: 1 for the user's choice, where the remembered
        // update below sends 0.
        EXPECT_EQ(sent[2].data, (std::vector<uint8_t>{1, 0, 0, 0}));
        EXPECT_EQ(ConsUpdt_triggered, 1);
        EXPECT_EQ(gusersel_cu_triggered, 1);
    }
}

TEST_F(HmiRequests, TurningOnStoresTheSwitchAndStartsARememberedUpdate) {
    // trigger_CU is 0 here, so the switch is stored and acknowledged, but neither the manager nor
    // the log handler hears of it.
    EXPECT_EQ(Commands(Request(OVRA_MSG_AUTO_UPDATE_ON_REQ)),
              (Cmds{{"HMI_MID", OVRA_MSG_AUTO_UPDATE_ON_ACK}}));
    EXPECT_EQ(persist.automatic_update_flag, 1u);
    EXPECT_EQ(ConsUpdt_triggered, 0);

    trigger_CU = 1;
    for (int i = 0; i < 2; ++i) {
        // Cleared before each pass so that the 1 checked below comes from this request. trigger_CU
        // is not consumed by starting the update, so the second request starts it again.
        ConsUpdt_triggered = 0;
        const auto sent = Request(OVRA_MSG_AUTO_UPDATE_ON_REQ);
        // The remembered update asks for a vehicle log as the trigger does (source 0).
        EXPECT_EQ(Commands(sent), (Cmds{{"HMI_MID", OVRA_MSG_AUTO_UPDATE_ON_ACK},
                                        {"OvraMgrThread", 1832},
                                        {"OvraDILReqHandlerThread", 433}}));
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[2].data, (std::vector<uint8_t>{0, 0, 0, 0}));
        EXPECT_EQ(ConsUpdt_triggered, 1);
        EXPECT_EQ(trigger_CU, 1);
    }
}

TEST_F(HmiRequests, TurningOffTellsTheManager) {
    persist.automatic_update_flag = 1;
    // Both flags start at 1, so the zeros checked at the end prove that the request cleared them.
    ConsUpdt_triggered = 1;
    EXPECT_EQ(Commands(Request(OVRA_MSG_AUTO_UPDATE_OFF_REQ)),
              (Cmds{{"HMI_MID", OVRA_MSG_CU_PROGRESS},  // the clean-up empties the progress bar
                    {"HMI_MID", OVRA_MSG_AUTO_UPDATE_OFF_ACK},
                    {"OvraMgrThread", EOVRA_Manager_AutoUpdateTurnedOFF}}));
    EXPECT_EQ(persist.automatic_update_flag, 0u);
    EXPECT_EQ(ConsUpdt_triggered, 0);
}

TEST_F(HmiRequests, TurningOffDuringAUserSelectedUpdateEndsIt) {
    // The one difference from the plain turn-off is an extra OVRA_USER_SELECT_CU_START_RES to the
    // HMI, carrying the single byte 0. It follows the acknowledgement on the same queue, so that
    // order is checked.
    gusersel_cu_triggered = 1;
    const auto sent = Request(OVRA_MSG_AUTO_UPDATE_OFF_REQ);
    EXPECT_EQ(Commands(sent), (Cmds{{"HMI_MID", OVRA_MSG_CU_PROGRESS},
                                    {"HMI_MID", OVRA_MSG_AUTO_UPDATE_OFF_ACK},
                                    {"HMI_MID", OVRA_USER_SELECT_CU_START_RES},
                                    {"OvraMgrThread", EOVRA_Manager_AutoUpdateTurnedOFF}}));
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].data, std::vector<uint8_t>{0});
    // The request reports the end of the user's update but leaves this flag set; code that relies
    // on it being cleared cannot count on the turn-off.
    EXPECT_EQ(gusersel_cu_triggered, 1);
}

TEST_F(HmiRequests, WithoutTheUpdateStateRecordTheSwitchDoesNothing) {
    Obj_PersistData = nullptr;
    ConsUpdt_triggered = 1;
    // With a record, this would make the turn-on start an update, and the turn-off would clear
    // ConsUpdt_triggered. The empty answers and the unchanged flag show that both handlers stop
    // before doing anything, including the acknowledgement.
    trigger_CU = 1;
    EXPECT_TRUE(Request(OVRA_MSG_AUTO_UPDATE_ON_REQ).empty());
    EXPECT_TRUE(Request(OVRA_MSG_AUTO_UPDATE_OFF_REQ).empty());
    EXPECT_EQ(ConsUpdt_triggered, 1);
}

TEST_F(HmiRequests, UpdateDetailsNameTheFileWhenItExists) {
    // A file left by an earlier run would change the first answer. When it is missing, the reply
    // keeps its full size with all bytes zero, so `present` is 0 and the path is empty.
    std::filesystem::remove(kOvraUpdateDetailsPath);
    auto sent = Request(OVRA_MSG_SW_DETAILS_REQ);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, OVRA_MSG_SW_DETAILS_RES);
    ASSERT_EQ(sent[0].data.size(), sizeof(OVRA_SWDetailsRes));
    EXPECT_EQ(sent[0].data, std::vector<uint8_t>(sizeof(OVRA_SWDetailsRes), 0));

    qel_test::WriteFile(kOvraUpdateDetailsPath, "details\n");
    sent = Request(OVRA_MSG_SW_DETAILS_REQ);
    ASSERT_EQ(sent.size(), 1u);
    OVRA_SWDetailsRes res;
    ASSERT_EQ(sent[0].data.size(), sizeof(res));
    // The payload is a plain byte vector, so it is copied into the structure instead of being
    // cast; the size check before it keeps the copy in bounds.
    std::memcpy(&res, sent[0].data.data(), sizeof(res));
    EXPECT_EQ(res.present, 1);
    EXPECT_EQ(Text(res.path, sizeof(res.path)), kOvraUpdateDetailsPath);
    std::filesystem::remove(kOvraUpdateDetailsPath);
}

TEST_F(HmiRequests, ActivationNoticeClearsTheImageUpdateFlag) {
    ASSERT_EQ(mmc_set_image_update(2), 0);
    const auto sent = Request(OVRA_MSG_LUMO_ACTIVATED_NODISPLAY);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, OVRA_MSG_LUMO_ACTIVATED_DISPLAY);
    EXPECT_EQ(sent[0].data, std::vector<uint8_t>{0});
    // Starts at -1 so that a read which leaves it untouched cannot pass as a cleared flag.
    int flag = -1;
    ASSERT_EQ(mmc_get_image_update(&flag), 0);
    EXPECT_EQ(flag, 0);
}

TEST_F(HmiRequests, VersionDataFillsSlotsInTypeOrder) {
    const std::string mapHash(64, 'b');
    // 70 characters for a field that holds 64: the answer must carry the first 64 and must not
    // spill into what follows.
    const std::string appHash(70, 'a');  // longer than its field
    // The map record is written first but is expected in slot 1, behind the application in slot 0:
    // the type decides the slot, not the order of writing. The part before the underscore is
    // dropped, so "M2_5.1" is answered as "5.1".
    WriteVersionRecord("QPN-MAP", "Map", "M2_5.1", mapHash);
    WriteVersionRecord("QPN-APP", "Application", "A1_2.10.3", appHash);
    ASSERT_EQ(OVRA_read_InfFiles(), 0);
    const auto sent = Request(OVRA_MSG_VERSION_DATA_REQ);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, OVRA_MSG_VERSION_DATA_RES);
    OVRA_VersionDataRes res;
    ASSERT_EQ(sent[0].data.size(), sizeof(res));
    std::memcpy(&res, sent[0].data.data(), sizeof(res));
    const auto& app = res.slot[0];
    EXPECT_EQ(Text(app.part_number, sizeof(app.part_number)), "QPN-APP");
    EXPECT_EQ(Text(app.version, sizeof(app.version)), "2.10.3");
    EXPECT_EQ(Text(app.hash, sizeof(app.hash)), appHash.substr(0, 64));
    const auto& map = res.slot[1];
    EXPECT_EQ(Text(map.part_number, sizeof(map.part_number)), "QPN-MAP");
    EXPECT_EQ(Text(map.version, sizeof(map.version)), "5.1");
    EXPECT_EQ(Text(map.hash, sizeof(map.hash)), mapHash);
    // Slots 2 to 9 have no record and are compared byte by byte, so the whole reply has to be
    // zeroed before the slots are filled.
    const auto* rest = reinterpret_cast<const uint8_t*>(&res.slot[2]);
    EXPECT_EQ(std::vector<uint8_t>(rest, rest + 8 * sizeof(OVRA_VersionDataSlot)),
              std::vector<uint8_t>(8 * sizeof(OVRA_VersionDataSlot), 0));
}

// A version as the record stores it and the answer expected for it. The about test uses the same
// type, with both reply fields joined into one string.
struct VersionCase {
    const char* recordVersion;
    const char* answer;
};

TEST_F(HmiRequests, VersionQueryAnswersTheRequester) {
    // The version starts after the first underscore only, so "A1_B_C" gives "B_C", and without an
    // underscore it is used whole. The last row has 30 digits after "X_" and is cut to 29.
    const VersionCase cases[] = {
        {"A1_2.10.3", "2.10.3"},
        {"2.10.3", "2.10.3"},
        {"A1_B_C", "B_C"},
        {"X_123456789012345678901234567890", "12345678901234567890123456789"},
    };
    for (const auto& c : cases) {
        UtilityDeleteFiles(OVRA_VERSION_DIR);
        WriteVersionRecord("QPN-APP", "Application", c.recordVersion, std::string(64, 'a'));
        ASSERT_EQ(OVRA_read_InfFiles(), 0);
        for (const char* requester : {"HMI_MID", "GAL Application", "TethraService"}) {
            const auto sent = Request(OVRA_MSG_CCPU_VER_REQ, requester);
            // Exactly one message in total means that the answer went to the requester's queue and
            // to none of the other peers.
            ASSERT_EQ(sent.size(), 1u) << requester;
            EXPECT_EQ(sent[0].queue, requester);
            EXPECT_EQ(sent[0].command, OVRA_MSG_CCPU_VER_RES);
            // The whole payload is compared, so its length must equal the text's: no terminating
            // zero is sent.
            EXPECT_EQ(std::string(sent[0].data.begin(), sent[0].data.end()), c.answer)
                << c.recordVersion;
        }
    }
}

// Only the three bound sources are answered: a version query from anyone else
// names no reply queue.
TEST_F(HmiRequests, OtherSourcesAreNotAnswered) {
    EXPECT_TRUE(Request(OVRA_MSG_CCPU_VER_REQ, "BT_MID").empty());
    // The same command from HMI_MID is acknowledged, so it is the source that makes the difference
    // here.
    EXPECT_TRUE(Request(OVRA_MSG_AUTO_UPDATE_ON_REQ, "BT_MID").empty());
}

TEST_F(HmiRequests, AboutQuerySplitsTheVersionAtItsLastDot) {
    const VersionCase cases[] = {
        {"A1_2.10.3", "2.10|3"},
        {"A1_2103", "2103|2103"},
    };
    for (const auto& c : cases) {
        UtilityDeleteFiles(OVRA_VERSION_DIR);
        WriteVersionRecord("QPN-APP", "Application", c.recordVersion, std::string(64, 'a'));
        ASSERT_EQ(OVRA_read_InfFiles(), 0);
        const auto sent = Request(OVRA_MSG_CCPU_ABOUT_REQ);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].command, OVRA_MSG_CCPU_ABOUT_RES);
        OVRA_CCPUAboutRes res;
        ASSERT_EQ(sent[0].data.size(), sizeof(res));
        std::memcpy(&res, sent[0].data.data(), sizeof(res));
        // The bar is added by the test alone, so that one comparison covers both fields.
        EXPECT_EQ(Text(res.version, sizeof(res.version)) + "|" + Text(res.build, sizeof(res.build)),
                  c.answer);
    }
}

}  // namespace
