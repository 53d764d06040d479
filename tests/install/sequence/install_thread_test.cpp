// "InstallThread" with its real start callback and tables: each request of the
// manager, the answer it gets and the records persisted afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "install/installer_result.h"
#include "install/sequence/install_protocol.h"
#include "install/sequence/install_thread.h"
#include "install/sequence/installer_manager.h"
#include "platform/mc_inbox.h"
#include "platform/qel_framework.h"
#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"

namespace {

using install_test::Words;

// Runs the real thread for each test. TearDown drops the run explicitly, and records_storage_ is
// declared before thread_, so the records outlive the run that was handed them.
class InstallThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        install_test::MakeUnitFolders();
        thread_ = std::make_unique<install_test::InstallThreadRun>(records_storage_);
    }
    void TearDown() override { thread_.reset(); }

    void Send(const char* source, uint32_t command, const std::vector<uint8_t>& data = {}) {
        thread_->Send(source, command, data);
    }
    // What reached the manager for the messages sent so far, once the thread has
    // handled them (`log` captures meanwhile).
    std::vector<qel::Message> Answers(const qel::LogCapture& log) {
        // A fatal assertion cannot be used in a function that returns a value, so a thread that
        // did not finish is recorded as a failure and the answers are fetched anyway.
        EXPECT_TRUE(thread_->Handled(log));
        return thread_->Answers();
    }

    install_test::PersistedRecords records_storage_;
    std::unique_ptr<install_test::InstallThreadRun> thread_;
};

TEST_F(InstallThreadTest, RequestsOfEachUpdateTypeAndWhatTheyLeave) {
    // One row per request. An answer body is three 32-bit words: result, phase and a third word,
    // which in the InstallFail answers is the update type, 3 for the resumed phone-link
    // installation and 0 for the USB one. The body of a download request starts with the update
    // type, and the one-byte body of an install request is 1 for a resume.
    struct Case {
        const char* what;
        uint32_t command;
        std::vector<uint8_t> body;
        uint32_t persistedType;  // update type of the stored record before the request
        std::optional<std::vector<uint8_t>> answer;  // 1805/1808 body, none: nothing sent
        // Read only when an answer is expected; rows without one put 0 here.
        uint32_t answerCommand;
        const char* logText;
        bool parseFlagsCleared = true;  // by a change of medium or by a resume
        bool wakeupTaken = false;       // the request was served by an installer
        // False only for the Wi-Fi download, whose answer may arrive before the record is written.
        // Reading storage at that moment would race with the thread, so that row is checked in
        // memory.
        bool stored = true;             // the answer comes after the update-state record was stored
    } cases[] = {
        // No stick holds a manifest: the USB installer finds none.
        {"USB download", EOVRA_Manager_DownloadRequest, Words({0, OVRA_PKG_KIND_NONE}), 11,
         Words({OVRA_ERROR, OVRA_PHASE_PRE_INSTALL, 0}), EOVRA_Manager_DownloadFail,
         "install.lst or autoinstall.lst File does not Exist", true, true},
        {"USB provisioning download", EOVRA_Manager_DownloadRequest, Words({1, 6}), 11,
         Words({OVRA_ERROR, OVRA_PHASE_PRE_INSTALL, 0}), EOVRA_Manager_DownloadFail,
         "LST File is not exist in the path", true, true},
        // No manifest in the cache: the Wi-Fi installer finds none.
        {"Wi-Fi download", EOVRA_Manager_DownloadRequest, Words({5, 10}), 11,
         Words({OVRA_ERROR, OVRA_PHASE_PRE_INSTALL, 0}), EOVRA_Manager_DownloadFail,
         "LST File called /fs/images/ovra_cache/CU_BOM.lst does not Exist", true, true, false},
        // The flags say the manifest was parsed, but none is in force.
        {"phone-link download", EOVRA_Manager_DownloadRequest, Words({3, 10}), 11,
         Words({OVRA_ERROR, OVRA_PHASE_DOWNLOAD, 0}), EOVRA_Manager_DownloadFail,
         "No section of /fs/images/ovra_cache/ selected for the Tethra download", false, true},
        {"type without installer", EOVRA_Manager_DownloadRequest, Words({2, 10}), 11, std::nullopt,
         0, "Failed to get Installer Object for Given UpdateType=2"},
        {"short download body", EOVRA_Manager_DownloadRequest, Words({0}), 11, std::nullopt, 0,
         "SWHOOK:: Download medium info is not available"},
        {"resumed USB installation",
         EOVRA_Manager_InstallRequest,
         {1},
         0,
         Words({OVRA_ERROR, OVRA_PHASE_PRE_INSTALL, 0}),
         EOVRA_Manager_InstallFail,
         "SWHOOK:: Error in pre-installation process, stop installation !!!",
         true,
         true},
        {"resumed phone-link installation",
         EOVRA_Manager_InstallRequest,
         {1},
         3,
         Words({OVRA_ERROR, OVRA_PHASE_PRE_INSTALL, 3}),
         EOVRA_Manager_InstallFail,
         "LST File called /fs/images/ovra_cache/CU_BOM.lst does not Exist",
         true,
         true},
        {"resume without a stored type",
         EOVRA_Manager_InstallRequest,
         {1},
         11,
         std::nullopt,
         0,
         "Failed to get update_type from Obj_PersistData! Cannot resume Installation!!"},
        {"install body missing",
         EOVRA_Manager_InstallRequest,
         {},
         11,
         std::nullopt,
         0,
         "QelGetMsgData Is resume  Update info failed"},
        {"resource release answer", EOVRA_Installer_SetResourceReleaseResponse, Words({2, 6}), 11,
         std::nullopt, 0, "Failed to get Installer Object for Given UpdateType=2"},
    };
    // One thread serves the whole table, so the state is put back before each row. The parse flags
    // start at 1, WakeUp_flag at 0 and B_Wakeup at 1, the opposite of what most answered rows
    // expect, so that a change cannot be confused with a leftover.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Obj_PersistData->update_type = c.persistedType;
        Obj_PersistData->LST_Parse = 1;
        Obj_PersistData->LST_Validation = 1;
        Obj_PersistData->WakeUp_flag = 0;
        B_Wakeup = 1;
        // The record has to be in storage before the request, because Restart() further down
        // replaces the values in memory with the stored ones.
        ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
        // The capture begins before the request is sent; otherwise the first lines logged by the
        // thread could be lost.
        qel::LogCapture log;
        Send(OVRA_MANAGER_THREAD, c.command, c.body);
        const std::vector<qel::Message> answers = Answers(log);
        EXPECT_TRUE(log.Contains(c.logText));
        // Requests without an answer are judged by silence and the log text alone. The checks of
        // the stored record below apply to answered requests.
        if (!c.answer) {
            // The streamed part is evaluated only when the expectation fails, which means the list
            // is not empty and front() is valid.
            EXPECT_TRUE(answers.empty()) << answers.front().command;
            continue;
        }
        // Fatal, since the lines below index the first element.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].command, c.answerCommand);
        EXPECT_EQ(answers[0].source, OVRA_INSTALL_THREAD);
        EXPECT_EQ(answers[0].data, *c.answer);
        // What the refusal stored: the wake-up copy, and the parse flags cleared
        // when the medium changed (from USB to Wi-Fi, from none to USB) or on resume.
        if (c.stored) {
            // Reloads the records as a new start would, so that the checks below see what was
            // stored and not what was merely set in memory.
            records_storage_.Restart();
        }
        // The wake-up moves from the global to the record: B_Wakeup was 1 and WakeUp_flag 0 before
        // the request, and afterwards the flag is 1 and the global 0.
        EXPECT_EQ(Obj_PersistData->WakeUp_flag, 1);
        EXPECT_EQ(Obj_PersistData->LST_Parse, c.parseFlagsCleared ? 0 : 1);
        EXPECT_EQ(Obj_PersistData->LST_Validation, c.parseFlagsCleared ? 0 : 1);
        EXPECT_EQ(B_Wakeup, c.wakeupTaken ? 0 : 1) << "only a served request takes the wake-up";
    }
}

TEST_F(InstallThreadTest, SessionMessagesStoreTheirRecords) {
    // Fills all three records with values that differ from their cleared state and stores them, so
    // that each message can be checked both for what it clears and for what it leaves. The
    // messages build on each other, and their order matters.
    Obj_PersistData->LST_Parse = 1;
    Obj_PersistData->pkg_copied[2] = 1;
    Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL = 1;
    Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
    ObjTrans_session->Transaction_flag = 1;
    ObjTrans_session->update_mode = OVRA_MODE_USB;
    std::strcpy(ObjTrans_session->path, "/fs/images/ovra_cache/install.lst");
    ObjInstall_session->install_status_flag = 1;
    ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
    ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_TRANSACTION_SESSION), 0);
    ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_INSTALL_SESSION), 0);

    qel::LogCapture log;
    Send(OVRA_MANAGER_THREAD, EOVRA_Manager_Activate_Transaction);
    EXPECT_TRUE(Answers(log).empty());
    // Each message is followed by a restart, so the checks read storage. A message that changed
    // only the memory would fail here.
    records_storage_.Restart();
    // Activating the transaction empties the transaction record and marks the second phase in the
    // install session, whose status flag stays as it was.
    EXPECT_EQ(ObjInstall_session->second_phase, 1);
    EXPECT_EQ(ObjInstall_session->install_status_flag, 1);
    EXPECT_EQ(ObjTrans_session->Transaction_flag, 0);
    EXPECT_EQ(ObjTrans_session->update_mode, OVRA_MODE_NONE);
    EXPECT_EQ(ObjTrans_session->path[0], '\0');

    Send(OVRA_MANAGER_THREAD, EOVRA_Manager_ResetPostDIL);
    EXPECT_TRUE(Answers(log).empty());
    records_storage_.Restart();
    // Only the post-DIL success mark goes. The download failure and the copied package stay, and
    // they are what the next message has to clear.
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL, 0);
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.Binary_Download_Failure, 1);
    EXPECT_EQ(Obj_PersistData->pkg_copied[2], 1);

    Send(OVRA_MANAGER_THREAD, EOVRA_Manager_Consider_NewManifest);
    EXPECT_TRUE(Answers(log).empty());
    records_storage_.Restart();
    // A new manifest voids the progress of the old one: the parse flag, the copied packages, the
    // failure mark and both fields of the install session, including the second_phase set by the
    // first message.
    EXPECT_EQ(Obj_PersistData->LST_Parse, 0);
    EXPECT_EQ(Obj_PersistData->pkg_copied[2], 0);
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.Binary_Download_Failure, 0);
    EXPECT_EQ(ObjInstall_session->install_status_flag, 0);
    EXPECT_EQ(ObjInstall_session->second_phase, 0);
    EXPECT_EQ(ObjTrans_session->update_mode, OVRA_MODE_NONE);
}

TEST_F(InstallThreadTest, PhoneLinkMessagesWithoutItsDownloadSendNothing) {
    qel::LogCapture log;
    // The chunk body is sent at its full length of kOvraChunkPathLen bytes.
    const std::string path(kOvraChunkPathLen, '\0');
    Send("USBUPDT_MID", EOVRA_Installer_DownloadChunk,
         std::vector<uint8_t>(path.begin(), path.end()));
    Send("USBUPDT_MID", EOVRA_Installer_DownloadPause, {1});
    Send(OVRA_INSTALL_THREAD, EOVRA_Installer_StartDownload);
    Send("USBUPDT_MID", DOWNLOAD_MediumDisconnected);
    EXPECT_TRUE(Answers(log).empty());
    EXPECT_TRUE(log.Contains("Medium used for downloading = 11"));
    // Counts log lines instead of looking for one, because the same text is expected from four
    // different messages. A single hit would not show that the other three were turned away too.
    size_t ignored = 0;
    for (const std::string& line : log.Lines()) {
        // The comparison gives 0 or 1, so each matching line adds one.
        ignored += line.find("belongs to no running Tethra download (update type 11)") !=
                   std::string::npos;
    }
    EXPECT_EQ(ignored, 4u);
}

// A USB update between its download and its installation: late messages of a
// phone link change nothing, and the installation is the USB update's.
TEST_F(InstallThreadTest, PhoneLinkMessagesDoNotTakeOverAUsbUpdate) {
    qel::LogCapture log;
    // There is no manifest, so this download is answered with a failure, yet the USB type remains
    // the current one. That is the state the late messages must not disturb.
    Send(OVRA_MANAGER_THREAD, EOVRA_Manager_DownloadRequest, Words({0, OVRA_PKG_KIND_NONE}));
    ASSERT_EQ(Answers(log).size(), 1u);
    const std::string path(kOvraChunkPathLen, '\0');
    // Both values of the pause byte are sent, since either could otherwise switch the current type
    // to the phone link.
    Send("USBUPDT_MID", EOVRA_Installer_DownloadPause, {1});
    Send("USBUPDT_MID", EOVRA_Installer_DownloadPause, {0});
    Send("USBUPDT_MID", EOVRA_Installer_DownloadChunk,
         std::vector<uint8_t>(path.begin(), path.end()));
    Send(OVRA_INSTALL_THREAD, EOVRA_Installer_StartDownload);
    Send("USBUPDT_MID", DOWNLOAD_MediumDisconnected);
    EXPECT_TRUE(Answers(log).empty());
    // Still 0 for USB, and not the 3 of a phone-link update.
    EXPECT_EQ(Obj_PersistData->update_type, 0u);
    // A body of 0 asks for an installation that is no resume. It therefore shows which type the
    // thread itself holds after the late messages.
    Send(OVRA_MANAGER_THREAD, EOVRA_Manager_InstallRequest, {0});
    const auto answers = Answers(log);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].command, EOVRA_Manager_InstallFail);
    // Three words of four bytes make 12, which guarantees that the copy from offset 8 stays inside
    // the body.
    ASSERT_EQ(answers[0].data.size(), 12u);
    // Starts at a value that is no expected type, so a 0 can only come from the answer. The bytes
    // are copied because the vector holds raw bytes and not words.
    uint32_t type = 99;
    std::memcpy(&type, answers[0].data.data() + 8, sizeof(type));
    EXPECT_EQ(type, 0u) << "the installation served the USB update";
}

// The manager's request lands on a thread whose object is gone: nothing runs.
TEST(InstallThreadCallbacks, NullHandles) {
    EXPECT_EQ(Ovra_InstallOnStart(nullptr), QEL_STATUS_INVALID_HANDLE);
    EXPECT_EQ(Ovra_InstallOnStop(nullptr), QEL_STATUS_INVALID_HANDLE);
    // A manager on its own, without a thread. The two handlers differ on a null handle: OnDownload
    // returns 0 and OnInstall -2, so a caller cannot treat their results alike.
    InstallerManager m;
    EXPECT_EQ(m.OnDownload(nullptr), 0);
    EXPECT_EQ(m.OnInstall(nullptr), -2);
    EXPECT_EQ(m.GetCurrentUpdateType(), OVRA_UPDATE_NONE);
    // Type 2 has no installer, which is why the thread answers nothing to requests of that type.
    // The call still changes the current type, as the next check shows.
    EXPECT_EQ(m.GetInstallerObject(2), nullptr);
    EXPECT_EQ(m.GetCurrentUpdateType(), 2) << "the type is taken even without an installer";
    // False does not promise an installer object: type 2 gives false here although
    // GetInstallerObject(2) returned null above.
    EXPECT_FALSE(m.IsInstallerUnavailable(2));
    EXPECT_FALSE(m.IsInstallerUnavailable(0));
    EXPECT_FALSE(m.IsInstallerUnavailable(5));
    EXPECT_FALSE(m.IsInstallerUnavailable(4));
    EXPECT_FALSE(m.IsInstallerUnavailable(3));
}

// Fills the cache with five directives in three forms each, plain, ".trans" and ".old", plus one
// package: 16 files. The tests then compare what is left by name.
class DirectiveFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        install_test::MakeUnitFolders();
        // Has to be set before Directives() is called, because one of the names is built from it.
        std::strcpy(vindata, "WVWZZZ1JZXW000001");
        for (const std::string& d : Directives()) {
            for (const char* suffix : {"", ".trans", ".old"}) {
                qel_test::WriteFile(std::string(OVRA_CACHE_DIR) + d + suffix, "x");
            }
        }
        qel_test::WriteFile(std::string(OVRA_CACHE_DIR) + "pkg.tar.gz", "p");
    }
    // Reads vindata at the time of the call, so a test that changes it afterwards gets a different
    // third name.
    static std::vector<std::string> Directives() {
        return {"install.lst", "autoinstall.lst", std::string(vindata) + ".lst", "CU_BOM.lst",
                "Prov_BOM.lst"};
    }
    static std::vector<std::string> Left() {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(OVRA_CACHE_DIR)) {
            out.push_back(e.path().filename().string());
        }
        // A directory iterator gives no fixed order. Both this list and the expected one are
        // sorted so that they can be compared directly.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Builds the expected content of the cache. The package is part of it in each case, since
    // clearing directives must not touch packages. For {"CU_BOM.lst"} the result has four names:
    // the package and the three forms of that directive.
    static std::vector<std::string> Forms(std::vector<std::string> names) {
        std::vector<std::string> out = {"pkg.tar.gz"};
        for (const auto& n : names) {
            for (const char* suffix : {"", ".trans", ".old"}) {
                out.push_back(n + suffix);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(DirectiveFiles, EachTypeKeepsOnlyItsOwnDirectives) {
    const std::string vin = std::string(vindata) + ".lst";
    const struct {
        int type;
        std::vector<std::string> kept;
    } cases[] = {
        {0, {"install.lst", "autoinstall.lst"}},
        {1, {vin}},
        {3, {"CU_BOM.lst"}},
        {5, {"CU_BOM.lst"}},
        {4, {"Prov_BOM.lst"}},
        {11, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Called again by hand, because the previous case deleted most of the files.
        SetUp();
        InstallerManager m;
        m.RemoveDirectiveFilesExcept(c.type);
        // Compares the whole listing, so a file deleted too many fails the test just like one left
        // over. Type 11 owns no directive and keeps only the package.
        EXPECT_EQ(Left(), Forms(c.kept));
    }
}

TEST_F(DirectiveFiles, AVinThatNamesAPathDeletesNothingOutsideTheCache) {
    qel_test::WriteFile("/fs/images/keep.lst", "k");
    // Appended to the cache directory, this names /fs/images/keep.lst, one level above the cache.
    // Type 0 does not own the VIN directive, so the removal does come to this name and has to
    // leave the file alone.
    std::strcpy(vindata, "../keep");
    InstallerManager m;
    m.RemoveDirectiveFilesExcept(0);
    EXPECT_TRUE(qel_test::Exists("/fs/images/keep.lst"));
}

TEST_F(DirectiveFiles, SwitchingFromUsbToThePhoneClearsTheUsbCacheAndDirectives) {
    install_test::PersistedRecords records;
    Obj_PersistData->LST_Parse = 1;
    Obj_PersistData->LST_Validation = 1;
    InstallerManager m;
    // Makes USB the current type, so that the request for type 3 counts as a change of medium.
    m.GetInstallerObject(0);
    EXPECT_EQ(m.Reset_PreswitchingInfo(3), 0);
    EXPECT_EQ(Obj_PersistData->LST_Parse, 0);
    EXPECT_EQ(Obj_PersistData->LST_Validation, 0);
    const auto left = Left();
    // CU_BOM.lst belongs to type 3 and stays. The other two checks cover a directive of the old
    // medium and an ".old" form of a type that is neither the old nor the new one.
    EXPECT_NE(std::find(left.begin(), left.end(), "CU_BOM.lst"), left.end());
    EXPECT_EQ(std::find(left.begin(), left.end(), "install.lst"), left.end());
    EXPECT_EQ(std::find(left.begin(), left.end(), "Prov_BOM.lst.old"), left.end());
}

TEST_F(DirectiveFiles, TheSameMediumKeepsTheParseFlags) {
    install_test::PersistedRecords records;
    InstallerManager m;
    m.GetInstallerObject(0);
    Obj_PersistData->LST_Parse = 1;
    // Types 0 and 1 are both USB, so going from one to the other is no change of medium, and
    // neither the flag nor the cached package is lost.
    EXPECT_EQ(m.Reset_PreswitchingInfo(1), 0);
    EXPECT_EQ(Obj_PersistData->LST_Parse, 1);
    EXPECT_TRUE(qel_test::Exists(std::string(OVRA_CACHE_DIR) + "pkg.tar.gz"));
}

}  // namespace
