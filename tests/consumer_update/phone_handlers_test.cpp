// The main thread's handlers of the phone link under a test dispatcher: what
// each message of the phone, of the pause timer and of the release and drop
// commands leads to, in the records and at the queues they answer on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "consumer_update/cloud/cu_protocol.h"
#include "consumer_update/phone/phone_link.h"
#include "consumer_update/phone/phone_protocol.h"
#include "frame/ovra_persist.h"
#include "install/sequence/install_protocol.h"
#include "manager/quarv_mgr_ids.h"
#include "manager/tethra_pause_timer.h"
#include "platform/kx_timer.h"
#include "platform/kxlog.h"
#include "platform/qel_framework.h"
#include "platform/unit_time.h"
#include "tests/common/test_bytes.h"
#include "tests/common/test_files.h"
#include "tests/consumer_update/phone_link_support.h"

namespace {

using phone_test::ChunkMsg;
using phone_test::FileMsg;
using phone_test::kCache;
using phone_test::PhoneLinkRig;
using qel_test::Words;

constexpr uint32_t kApp = 7;
constexpr const char* kPhone = "TethraService";

std::vector<uint8_t> Notice(uint32_t app, size_t size = 104) {
    std::vector<uint8_t> out = Words({app});
    out.resize(size, 0);
    return out;
}

std::vector<uint8_t> MediumRecord(uint32_t medium) {
    std::vector<uint8_t> out = Words({medium, 2});
    out.resize(108, 0);
    return out;
}

class PhoneHandlers : public ::testing::Test {
  protected:
    void Register(uint32_t app = kApp) {
        ASSERT_EQ(rig_.Deliver(kPhone, TETHRA_APP_CONNECTED, Words({app})), 0);
        rig_.Drain(kOvraMgrThreadName);
    }
    PhoneLinkRig rig_;
};

TEST_F(PhoneHandlers, TheApplicationRegistersAndGoesAway) {
    ASSERT_EQ(rig_.Deliver(kPhone, TETHRA_APP_CONNECTED, Words({kApp, 99})), 0);
    EXPECT_EQ(OvraAppID.load(), kApp);
    auto told = rig_.Answers(kOvraMgrThreadName);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].command, EOVRA_Manager_MediumConnected);
    EXPECT_EQ(told[0].source, kOvraMainQueue);
    EXPECT_EQ(told[0].data, MediumRecord(3));
    // Too short to name an application: nothing changes.
    EXPECT_EQ(rig_.Deliver(kPhone, TETHRA_APP_CONNECTED, {1, 2}), -2);
    EXPECT_EQ(OvraAppID.load(), kApp);

    // Another application's notice, a notice of the wrong size: nothing sent.
    EXPECT_EQ(rig_.Notify(Notice(kApp + 1)), -2);
    EXPECT_EQ(rig_.Notify(Notice(kApp, 100)), -2);
    EXPECT_EQ(rig_.Notify(Notice(kApp, 108)), -2);
    EXPECT_TRUE(rig_.Drain(kOvraMgrThreadName).empty());
    EXPECT_TRUE(rig_.Drain("InstallThread").empty());

    EXPECT_EQ(rig_.Notify(Notice(kApp)), 0);
    told = rig_.Answers(kOvraMgrThreadName);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].command, EOVRA_Manager_MediumDisconnected);
    EXPECT_EQ(told[0].data, MediumRecord(3));
    const auto install = rig_.Answers("InstallThread");
    ASSERT_EQ(install.size(), 1u);
    EXPECT_EQ(install[0].command, DOWNLOAD_MediumDisconnected);
    EXPECT_EQ(install[0].source, kOvraMainQueue);
    EXPECT_TRUE(install[0].data.empty());
}

TEST_F(PhoneHandlers, PauseAnswersAndTheTimeout) {
    Register();
    const struct {
        const char* what;
        std::vector<uint8_t> body;
        int result;
        bool forwarded;
    } cases[] = {
        {"paused", Words({kApp, 1}), 0, true},
        {"another application", Words({kApp + 1, 1}), 0, false},
        {"not paused", Words({kApp, 0}), 0, false},
        {"twelve bytes", Words({kApp, 1, 0}), -2, false},
        {"four bytes", Words({kApp}), -2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rig_.Deliver(kPhone, OVRA_TETHRA_DOWNLOAD_PAUSE_RES, c.body), c.result);
        const auto install =
            c.forwarded ? rig_.Answers("InstallThread") : rig_.Drain("InstallThread");
        if (c.forwarded) {
            ASSERT_EQ(install.size(), 1u);
            EXPECT_EQ(install[0].command, EOVRA_Installer_DownloadPause);
            EXPECT_EQ(install[0].data, std::vector<uint8_t>{0});
        } else {
            EXPECT_TRUE(install.empty());
        }
    }
    EXPECT_EQ(rig_.Deliver(kKxTimerSource, OVRA_TETHRA_PAUSE_TIMEOUT), 0);
    const auto install = rig_.Answers("InstallThread");
    ASSERT_EQ(install.size(), 1u);
    EXPECT_EQ(install[0].command, EOVRA_Installer_DownloadPause);
    EXPECT_EQ(install[0].data, std::vector<uint8_t>{1});
}

// The timer of the manager's pause bounds the wait for the phone: once the
// phone has paused, the time-out must not end a download a second time.
TEST_F(PhoneHandlers, ThePhonesPauseDisarmsTheTimeout) {
    Register();
    McHandle sender = McOpenSender(kOvraMainQueue);
    ASSERT_NE(sender, nullptr);
    KX_TimerSpec spec = {0, 400, 0, OVRA_TETHRA_PAUSE_TIMEOUT};
    KX_TimerHandle timer = KX_TimerCreate(&spec, sender);
    ASSERT_NE(timer, nullptr);
    OVRA_PublishTethraPauseTimer(timer);
    // Paused: the timer is long enough that the answer always comes first, and
    // nothing follows once it would have expired. Not paused: the download goes
    // on until the time-out says so. The rig's time scale shortens the timer:
    // its seconds are set so that it runs timerMs of real time.
    const struct {
        uint32_t answer;
        uint32_t timerMs;
        std::vector<uint8_t> pause;
    } cases[] = {{1, 2000, {0}}, {0, 400, {1}}};
    const uint64_t perSecond = qel::ScaledMs(1000 * 1000);  // real ms of 1000 s
    ASSERT_GT(perSecond, 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer != 0 ? "paused" : "not paused");
        spec.milliseconds = 0;
        spec.seconds = static_cast<uint32_t>(uint64_t{c.timerMs} * 1000 / perSecond);
        ASSERT_EQ(KX_TimerSetTime(timer, &spec), QEL_STATUS_SUCCESS);
        ASSERT_EQ(rig_.Deliver(kPhone, OVRA_TETHRA_DOWNLOAD_PAUSE_RES, Words({kApp, c.answer})), 0);
        std::vector<std::vector<uint8_t>> pauses;
        for (const auto& m : rig_.Answers("InstallThread", std::chrono::milliseconds(4000))) {
            pauses.push_back(m.data);
        }
        EXPECT_EQ(pauses, std::vector<std::vector<uint8_t>>{c.pause});
        EXPECT_TRUE(
            rig_.Answers("InstallThread", std::chrono::milliseconds(c.timerMs + 500)).empty());
    }
    OVRA_PublishTethraPauseTimer(nullptr);
    KX_TimerDelete(timer);
    McClose(sender);
}

TEST_F(PhoneHandlers, ChunksKeepTheCountersOfThePackageInTransfer) {
    const struct {
        const char* what;
        std::vector<uint8_t> body;
        uint64_t total, downloaded, remaining;
    } steps[] = {
        {"the first chunk with the total", ChunkMsg(4096, 0, 10000, "a.tar.gz"), 10000, 4096, 5904},
        {"a chunk without it", ChunkMsg(4096, 1, 0, "a.tar.gz"), 10000, 8192, 1808},
        // More than announced: nothing is left, never a wrapped count.
        {"beyond the total", ChunkMsg(4096, 1, 0, "a.tar.gz"), 10000, 12288, 0},
        {"a size of 0 keeps the total", ChunkMsg(8, 0, 0, "a.tar.gz"), 10000, 12296, 0},
        // The next package counts from nothing.
        {"the next package", ChunkMsg(100, 0, 500, "b.tar.gz"), 500, 100, 400},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(rig_.Deliver(kPhone, TETHRA_BINARY_PKG_AVAILABILITY_TO_OVRA, s.body), 0);
        const auto install = rig_.Answers("InstallThread");
        ASSERT_EQ(install.size(), 1u);
        EXPECT_EQ(install[0].command, EOVRA_Installer_DownloadChunk);
        ASSERT_EQ(install[0].data.size(), 255u);
        EXPECT_EQ(phone_test::Text(install[0].data, 0, 255),
                  std::string(kCache) + phone_test::Text(s.body, 12, 256));
        // What the record holds is what a restart reads back.
        *Obj_PersistData = OVRA_PersistData();
        OVRA_ReadBackPersistedRecords();
        const OVRA_SessionStatus& st = Obj_PersistData->ObjSessionStatus;
        EXPECT_EQ(st.total, s.total);
        EXPECT_EQ(st.downloaded, s.downloaded);
        EXPECT_EQ(st.remaining, s.remaining);
    }
}

TEST_F(PhoneHandlers, APackageNameNamesAFileOfTheCacheOnly) {
    Obj_PersistData->ObjSessionStatus.total = 77;
    OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
    for (const std::string& name :
         {std::string(), std::string("."), std::string(".."), std::string("../rwdata/x"),
          std::string("pkg/../../x"), std::string("/etc/passwd"), std::string(250, 'a'),
          std::string(256, 'b')}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rig_.Deliver(kPhone, TETHRA_BINARY_PKG_AVAILABILITY_TO_OVRA,
                               ChunkMsg(10, 0, 1000, name)),
                  -2);
        EXPECT_TRUE(rig_.Drain("InstallThread").empty());
        EXPECT_EQ(Obj_PersistData->ObjSessionStatus.total, 77u);
        EXPECT_EQ(Obj_PersistData->ObjSessionStatus.downloaded, 0u);
    }
    // Shorter than its words: refused.
    EXPECT_EQ(rig_.Deliver(kPhone, TETHRA_BINARY_PKG_AVAILABILITY_TO_OVRA, Words({10, 0, 1000})),
              -2);
    // A name of 232 characters still fits 1828 with the cache's path.
    const std::string longest(255 - 1 - std::string(kCache).size(), 'c');
    EXPECT_EQ(rig_.Deliver(kPhone, TETHRA_BINARY_PKG_AVAILABILITY_TO_OVRA,
                           ChunkMsg(10, 0, 1000, longest)),
              0);
    const auto install = rig_.Answers("InstallThread");
    ASSERT_EQ(install.size(), 1u);
    EXPECT_EQ(phone_test::Text(install[0].data, 0, 255), kCache + longest);
}

// A reply names a file that resolves inside the cache, of the connected
// application; anything else is refused and nothing is forwarded.
TEST_F(PhoneHandlers, ARepliesFileIsAFileOfTheCacheOfTheConnectedApplication) {
    Register();
    const std::string good = std::string(kCache) + "reply.txt";
    qel_test::WriteFile(good, "{}");
    std::filesystem::create_directories(std::string(kCache) + "folder");
    std::filesystem::create_symlink("/etc/hostname", std::string(kCache) + "outside");
    qel_test::WriteFile("/fs/images/elsewhere.txt", "{}");
    std::vector<uint8_t> unterminated = Words({kApp});
    unterminated.resize(260, 'a');
    const struct {
        const char* what;
        std::vector<uint8_t> body;
    } refused[] = {
        {"another application", FileMsg(kApp + 1, good)},
        {"a file outside", FileMsg(kApp, "/fs/images/elsewhere.txt")},
        {"a way out", FileMsg(kApp, std::string(kCache) + "../elsewhere.txt")},
        {"a link out", FileMsg(kApp, std::string(kCache) + "outside")},
        {"a folder", FileMsg(kApp, std::string(kCache) + "folder")},
        {"no file", FileMsg(kApp, std::string(kCache) + "absent.txt")},
        {"a relative name", FileMsg(kApp, "reply.txt")},
        {"no terminator", unterminated},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(rig_.Deliver(kPhone, TETHRA_PKG_AVAILABILITY_TO_OVRA, r.body), -2);
        EXPECT_TRUE(rig_.Drain(kOvraTethraCuThread).empty());
        EXPECT_FALSE(g_bDeferMessage.load());
    }
    EXPECT_EQ(rig_.Deliver(kPhone, TETHRA_PKG_AVAILABILITY_TO_OVRA,
                           FileMsg(kApp, std::string(kCache) + "./reply.txt")),
              0);
    const auto forwarded = rig_.Answers(kOvraTethraCuThread);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].command, EOVRA_Tethra_PktAvailable);
    EXPECT_EQ(forwarded[0].source, kOvraMainQueue);
    EXPECT_EQ(forwarded[0].data, FileMsg(kApp, good));
    EXPECT_TRUE(g_bDeferMessage.load());
}

// One reply at a time reaches the consumer-update thread; the later ones wait
// in the defer queue until the phone-link service releases (159) or drops
// (161) them.
TEST_F(PhoneHandlers, LaterRepliesWaitUntilReleasedOrDropped) {
    Register();
    std::vector<std::string> files;
    for (int i = 1; i <= 4; ++i) {
        files.push_back(std::string(kCache) + "reply" + std::to_string(i) + ".txt");
        qel_test::WriteFile(files.back(), "{}");
    }
    auto deliver = [&](int i) {
        return rig_.Deliver(kPhone, TETHRA_PKG_AVAILABILITY_TO_OVRA, FileMsg(kApp, files[i]));
    };
    auto forwarded = [&] {
        std::vector<std::string> out;
        for (const auto& m : rig_.Drain(kOvraTethraCuThread)) {
            out.push_back(phone_test::Text(m.data, 4, 256));
        }
        return out;
    };
    qel::LogCapture log;
    EXPECT_EQ(deliver(0), 0);
    EXPECT_EQ(deliver(1), 0);
    EXPECT_TRUE(log.Contains("Number of deferred messages: 1."));
    EXPECT_EQ(forwarded(), std::vector<std::string>{files[0]});
    // Released: the parked reply is handled again right after, and forwarded.
    EXPECT_EQ(rig_.Deliver(kOvraMainQueue, OVRA_KEPA_RETRIEVE_DEFERRED), -2);
    EXPECT_EQ(forwarded(), std::vector<std::string>{files[1]});
    EXPECT_TRUE(g_bDeferMessage.load()) << "the released reply is in work";
    // Two more parked, then dropped: neither is forwarded, the next one is.
    EXPECT_EQ(deliver(2), 0);
    EXPECT_EQ(deliver(3), 0);
    EXPECT_TRUE(log.Contains("Number of deferred messages: 2."));
    EXPECT_EQ(rig_.Deliver(kOvraMainQueue, OVRA_KEPA_CLEAR_DEFERRED), -2);
    EXPECT_TRUE(log.Contains("Success - Cleared KEPA deferredQ"));
    EXPECT_FALSE(g_bDeferMessage.load());
    EXPECT_TRUE(forwarded().empty());
    EXPECT_EQ(deliver(0), 0);
    EXPECT_EQ(forwarded(), std::vector<std::string>{files[0]});
    // Dropping nothing keeps the flag: the next reply is parked.
    EXPECT_EQ(rig_.Deliver(kOvraMainQueue, OVRA_KEPA_CLEAR_DEFERRED), -2);
    EXPECT_TRUE(log.Contains("QelIsDeferQueueEmpty is already empty"));
    EXPECT_TRUE(g_bDeferMessage.load());
    EXPECT_EQ(deliver(1), 0);
    EXPECT_TRUE(forwarded().empty());
    // Releasing with the queue empty only clears the flag.
    EXPECT_EQ(rig_.Deliver(kOvraMainQueue, OVRA_KEPA_RETRIEVE_DEFERRED), -2);
    EXPECT_EQ(forwarded(), std::vector<std::string>{files[1]});
    EXPECT_EQ(rig_.Deliver(kOvraMainQueue, OVRA_KEPA_RETRIEVE_DEFERRED), -2);
    EXPECT_TRUE(log.Contains("QelIsDeferQueueEmpty is empty, can't read the data"));
    EXPECT_FALSE(g_bDeferMessage.load());
}

// The connected application's id and the flag of the reply in work are read
// and written on several threads (a data race the ThreadSanitizer build tells):
// every file handed to the phone carries one of the ids that registered.
TEST_F(PhoneHandlers, TheApplicationIdIsReadWhileItChanges) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            OVRA_SendCloudFileToPhone("/fs/images/ovra_cache/x");
            g_bDeferMessage = false;
        }
    });
    for (uint32_t app = 1; app <= 40; ++app) {
        ASSERT_EQ(rig_.Deliver(kPhone, TETHRA_APP_CONNECTED, Words({app})), 0);
    }
    done = true;
    reader.join();
    const auto handed = rig_.Drain(kPhone);
    ASSERT_FALSE(handed.empty());
    for (const auto& m : handed) {
        ASSERT_EQ(m.data.size(), 260u);
        uint32_t app = 0;
        std::memcpy(&app, m.data.data(), sizeof(app));
        EXPECT_LE(app, 40u);
    }
}

}  // namespace
