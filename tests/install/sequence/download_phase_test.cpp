// The download phase over a stand-in medium: each outcome's answer to the manager
// and the records persisted after each step, resource-release detours, and a
// failed copy resumed by the next request, which copies only what is missing.
#include "install/sequence/download_phase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/ovra_main_handlers.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "install/installer_result.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/install_protocol.h"
#include "install/sequence/installer_manager.h"
#include "platform/kxlog.h"
#include "platform/mc_inbox.h"
#include "platform/mc_queue.h"
#include "platform/qel_dispatcher.h"
#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"
#include "tests/install/sequence_support.h"
#include "tests/platform/qel_test_support.h"

namespace {

using qel_test::Exists;
using qel_test::WriteFile;

// Lies under the mount point that SetUp registers. The Open entries of the manifest are relative
// to that point, so Halvo/a.tar.gz is /fs/usb0/Halvo/a.tar.gz.
const char kManifest[] = "/fs/usb0/install.lst";
const char kLst[] =
    "[LUMOGen3.0_ALL]\n"
    "Item1 = A\nOpen1 = Halvo/a.tar.gz\n"
    "Item2 = B\nOpen2 = Halvo/b.tar.gz\n"
    "Item3 = C\nOpen3 = Halvo/c.tar.gz\n";
// In the order of the manifest's items, so an index here is also the index in pkg_copied, in
// revoked and in the installer's copied list.
const char* const kPackages[] = {"a.tar.gz", "b.tar.gz", "c.tar.gz"};

// One message as "id" or "id{w0,w1,...}" with the body read as u32 words.
std::string Show(const qel::Message& m) {
    std::string s = std::to_string(m.command);
    if (m.data.empty()) {
        return s;
    }
    s += "{";
    // Three words 2, 4 and 0 after command 1805 become "1805{2,4,0}". Bytes left over after the
    // last full word are not shown.
    for (size_t i = 0; i + 4 <= m.data.size(); i += 4) {
        uint32_t w = 0;
        // Copied out because the body is a plain byte vector with no promise of alignment for a
        // 32-bit read.
        std::memcpy(&w, m.data.data() + i, 4);
        s += (i != 0 ? "," : "") + std::to_string(w);
    }
    return s + "}";
}

std::vector<std::string> Drain(qel::Inbox& inbox) {
    std::vector<std::string> out;
    qel::Message m;
    // The 200 ms start afresh for each message, so the loop ends after a quiet spell and not after
    // a fixed total. An empty queue therefore costs 200 ms, and a message that comes later is seen
    // by the next Drain.
    while (inbox.PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(200), &m)) {
        out.push_back(Show(m));
    }
    return out;
}

// The persisted step flags, read back as the next start of the program does.
struct Flags {
    // Initializers follow this order: {1, 1, 0, 1, "100"} is a manifest parsed and validated, not
    // everything copied, a failed download, and only the first package in the cache.
    int parse, validation, copied_all, download_failure;
    std::string copied;  // pkg_copied of the three packages
    bool operator==(const Flags& o) const {
        return parse == o.parse && validation == o.validation && copied_all == o.copied_all &&
               download_failure == o.download_failure && copied == o.copied;
    }
};

// Lets gtest print the flags by name when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Flags& f) {
    return os << "parse " << f.parse << " validation " << f.validation << " copied_all "
              << f.copied_all << " download_failure " << f.download_failure << " copied "
              << f.copied;
}

class DownloadPhase : public ::testing::Test {
  public:
    void SetUp() override {
        install_test::MakeUnitFolders();
        install_test::SetUsbMountPoint("/fs/usb0/");
        std::filesystem::create_directories("/fs/usb0/Halvo");
        WriteFile(kManifest, kLst);
        for (const char* p : kPackages) {
            WriteFile(std::string("/fs/usb0/Halvo/") + p, std::string("package ") + p);
        }
        eQelStatus st = 0;
        // The test plays the manager: its queue must be open before the first request, since the
        // answers are sent to it by name.
        manager_ = qel::Inbox::Open(OVRA_MANAGER_THREAD, &st);
        ASSERT_NE(manager_, nullptr);
        MakeInstaller(OVRA_UPDATE_USB);
    }
    void MakeInstaller(uint32_t type) {
        // A new installer starts with no recorded copies and default results, so whatever a test
        // sets on installer_ must be set after this call.
        installer_ = std::make_unique<install_test::MediumInstaller>(type);
        installer_->manifest = kManifest;
    }

    // One download request as the install thread runs it.
    int Request(uint32_t kind = OVRA_PKG_KIND_NONE, bool resetPerUpdate = true) {
        // Passing false stands for the manager repeating a request of the same update: what was
        // already learned, such as an answered resource release, is kept.
        if (resetPerUpdate) {
            OVRA_ResetPerUpdateState(installer_.get());
        }
        const int pre = ovra_instlprocess_pre_installation(installer_.get(), false);
        // The handler gets the outcome whatever it is. Its own result tells whether the outcome
        // was dealt with, so a failed copy that was reported to the manager still gives 0.
        return ovra_handle_pre_installation_errors(installer_.get(), pre, kind);
    }

    Flags Persisted() {
        // Reloads the records, so a flag changed in memory but not stored does not show up. After
        // this call Obj_PersistData holds the stored state too.
        records_.Restart();
        const OVRA_PersistData& p = *Obj_PersistData;
        std::string copied;
        for (int i = 0; i < 3; ++i) {
            copied += std::to_string(p.pkg_copied[i]);
        }
        return {p.LST_Parse, p.LST_Validation, p.Copy_to_cache_flag,
                p.ObjSessionStatus.Binary_Download_Failure, copied};
    }

    static std::string Cached(int i) { return std::string(OVRA_INSTALL_CACHE_DIR) + kPackages[i]; }

    // Declared first and so destroyed last: the installer and the manager's queue are gone before
    // the records are.
    install_test::PersistedRecords records_;
    std::unique_ptr<qel::Inbox> manager_;
    std::unique_ptr<install_test::MediumInstaller> installer_;
};

TEST_F(DownloadPhase, EachOutcomeAnswersTheManagerAndLeavesItsFlags) {
    struct Case {
        const char* what;
        // Runs after the loop has restored the stick, the cache and the records, so each case
        // states only what differs from a plain successful copy.
        std::function<void(DownloadPhase&)> setup;
        // The complete list in order of arrival; a message too many fails the case as well.
        std::vector<std::string> answers;
        Flags flags;
        int downloads;  // calls of the medium's copy
    } cases[] = {
        {"all copied", [](DownloadPhase&) {}, {"1827", "1804"}, {1, 1, 1, 0, "111"}, 1},
        {"unparsable manifest",
         [](DownloadPhase&) { WriteFile(kManifest, "not a manifest\n"); },
         {"1805{2,4,0}"},
         {0, 0, 0, 0, "000"},
         0},
        {"no space",
         [](DownloadPhase& t) { t.installer_->space_result = MEM_NOSPACE_TO_COPY; },
         {"1805{14,4,0}"},
         {1, 1, 0, 0, "000"},
         0},
        {"copy failed",
         [](DownloadPhase& t) { t.installer_->download_result = USB_COPY_INTERRUPTED; },
         {"1827", "1805{20,1,0}"},
         {1, 1, 0, 1, "000"},
         1},
        {"package missing on the stick keeps the manifest of a USB update",
         [](DownloadPhase&) { std::filesystem::remove("/fs/usb0/Halvo/b.tar.gz"); },
         {"1827", "1805{6,1,0}"},
         {1, 1, 0, 1, "100"},
         1},
        {"phone-link download goes on in callbacks",
         [](DownloadPhase& t) {
             // The installer is replaced before its result is set, or the result would go to the
             // one thrown away.
             t.MakeInstaller(OVRA_UPDATE_TETHRA);
             t.installer_->download_result = DOWNLOAD_IN_BACKGROUND;
         },
         {},
         {1, 1, 0, 1, "000"},
         1},
        {"everything copied already",
         [](DownloadPhase&) {
             // Only the overall flag is set and no package is marked. The medium is still not
             // called, and the package flags stay "000".
             Obj_PersistData->Copy_to_cache_flag = 1;
             ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
         },
         {"1805{35,1,0}"},
         {1, 1, 1, 0, "000"},
         0},
        {"single utility starts no VHM",
         [](DownloadPhase& t) { t.installer_->only_one_utility = true; },
         {"1804"},
         {1, 1, 1, 0, "111"},
         1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        *Obj_PersistData = OVRA_PersistData();
        // Stored as well as reset in memory, because the check at the end reads the records back
        // from storage.
        ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
        for (int i = 0; i < 3; ++i) {
            std::filesystem::remove(Cached(i));
        }
        // Earlier cases overwrite the manifest and remove package b, so both are written again for
        // each case.
        WriteFile(kManifest, kLst);
        WriteFile("/fs/usb0/Halvo/b.tar.gz", "package b");
        MakeInstaller(OVRA_UPDATE_USB);
        c.setup(*this);
        // Each outcome in the table counts as handled, the failures too: they reach the manager as
        // a 1805 and not as a return value.
        EXPECT_EQ(Request(), 0);
        EXPECT_EQ(Drain(*manager_), c.answers);
        EXPECT_EQ(Persisted(), c.flags);
        // A count of 0 shows that the request ended before the copy, as with a bad manifest or too
        // little space.
        EXPECT_EQ(installer_->download_calls, c.downloads);
    }
}

TEST_F(DownloadPhase, AFailedCopyIsResumedByTheNextRequestCopyingOnlyWhatIsMissing) {
    // Moved away rather than deleted, so that the stick can be made whole again below.
    std::filesystem::rename("/fs/usb0/Halvo/b.tar.gz", "/fs/usb0/b.away");
    EXPECT_EQ(Request(), 0);
    EXPECT_EQ(Drain(*manager_), (std::vector<std::string>{"1827", "1805{6,1,0}"}));
    EXPECT_EQ(Persisted(), (Flags{1, 1, 0, 1, "100"}));
    // The copy stops at the missing package: c is on the stick but was not taken.
    EXPECT_EQ(installer_->copied, std::vector<int>{0});

    // The next ignition cycle: the stick is complete again. The first request after
    // a start parses the manifest again.
    std::filesystem::rename("/fs/usb0/b.away", "/fs/usb0/Halvo/b.tar.gz");
    records_.Restart();
    MakeInstaller(OVRA_UPDATE_USB);
    InstallerManager().Reset_PreswitchingInfo(OVRA_UPDATE_USB);
    EXPECT_EQ(Request(), 0);
    EXPECT_EQ(Drain(*manager_), (std::vector<std::string>{"1827", "1804"}));
    EXPECT_EQ(Persisted(), (Flags{1, 1, 1, 0, "111"}));
    // The new installer began with an empty list, so these are the copies of the second request
    // alone; a was not copied again.
    EXPECT_EQ(installer_->copied, (std::vector<int>{1, 2}));
    // All three files must be there, a from the first request and the others from the second.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Exists(Cached(i))) << i;
    }
}

TEST_F(DownloadPhase, AMissingPackageOfADownloadSendsTheNextRequestBackToTheManifest) {
    // These two types differ from the USB update in the table above, which keeps its parse and
    // validation flags when a package is missing. Here both go back to 0, so the next request
    // reads the manifest anew.
    for (uint32_t type : {OVRA_UPDATE_WIFI_CONSUMER, OVRA_UPDATE_USB_PROVISIONING}) {
        SCOPED_TRACE(type);
        *Obj_PersistData = OVRA_PersistData();
        MakeInstaller(type);
        installer_->download_result = LST_PKG_FILE_NOT_FOUND;
        EXPECT_EQ(Request(), 0);
        const auto answers = Drain(*manager_);
        ASSERT_FALSE(answers.empty());
        // Only the final answer matters here; messages before it are left open.
        EXPECT_EQ(answers.back(), "1805{6,1,0}");
        EXPECT_EQ(Persisted(), (Flags{0, 0, 0, 1, "000"}));
    }
}

// The abandoned transaction is stored before the manager hears of the failure:
// the log's line of the stored reset comes before the line of the 1805.
bool StoredBeforeTold(const qel::LogCapture& log) {
    const std::vector<std::string> lines = log.Lines();
    // The number of lines stands for "not seen yet", as it is larger than any index. In ten lines
    // with the reset at 4 and the 1805 at 7 the result is 4 < 7, true; without a reset it is 10 <
    // 7, false.
    size_t stored = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Transaction Session is reset") != std::string::npos &&
            stored == lines.size()) {
            stored = i;
        }
        // The first 1805 decides. A log without one gives false, so a failure that was not
        // reported cannot pass.
        if (lines[i].find("Sending 1805") != std::string::npos) {
            return stored < i;
        }
    }
    return false;
}

TEST_F(DownloadPhase, AFailureInsideATransactionAbandonsIt) {
    ObjTrans_session->Transaction_flag = 1;
    ObjTrans_session->update_mode = OVRA_MODE_USB;
    std::snprintf(ObjTrans_session->path, sizeof(ObjTrans_session->path), "%s", kManifest);
    ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_TRANSACTION_SESSION), 0);
    installer_->download_result = USB_COPY_INTERRUPTED;
    // Started after the preparation, so that it holds only the lines of the request under test.
    std::unique_ptr<qel::LogCapture> log = std::make_unique<qel::LogCapture>();
    EXPECT_EQ(Request(), 0);
    EXPECT_TRUE(StoredBeforeTold(*log));
    EXPECT_EQ(Drain(*manager_).back(), "1805{20,1,0}");
    // Outside a transaction the same interrupted copy leaves parse and validation at 1, as in the
    // table above. Abandoning the transaction clears them, while the download failure stays
    // recorded.
    EXPECT_EQ(Persisted(), (Flags{0, 0, 0, 1, "000"}));
    EXPECT_EQ(ObjTrans_session->Transaction_flag, 0);
    EXPECT_EQ(ObjTrans_session->update_mode, OVRA_MODE_NONE);
    EXPECT_EQ(install_test::SessionPath(ObjTrans_session->path, sizeof(ObjTrans_session->path)),
              "");

    // A manifest refused inside a transaction: reset before the revoke lists and space.
    ObjTrans_session->Transaction_flag = 1;
    // The first failure cleared the transaction, so it is opened and stored again for the second.
    ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_TRANSACTION_SESSION), 0);
    *Obj_PersistData = OVRA_PersistData();
    WriteFile(kManifest, "not a manifest\n");
    // Both faults are present at once. The answer 1805{2,4,0} is the manifest's and not the 14 of
    // missing space, which shows that the manifest is judged first.
    installer_->space_result = MEM_NOSPACE_TO_COPY;
    // Assigning the new capture directly would construct it while the old one still exists, since
    // the right side is evaluated first.
    log.reset();  // one capture at a time
    log = std::make_unique<qel::LogCapture>();
    EXPECT_EQ(Request(), 0);
    EXPECT_TRUE(StoredBeforeTold(*log));
    EXPECT_EQ(Drain(*manager_), std::vector<std::string>{"1805{2,4,0}"});
    EXPECT_EQ(Persisted(), (Flags{0, 0, 0, 1, "000"}));
    EXPECT_EQ(ObjTrans_session->Transaction_flag, 0);
}

TEST_F(DownloadPhase, ResourceReleaseIsAskedOnceAndTheRepeatedRequestCopies) {
    eQelStatus st = 0;
    // Both queues must exist before the request, or the release requests cannot be sent and the
    // request returns -2.
    auto nav = qel::Inbox::Open("NAV_FRAMEWORK_IF", &st);
    auto vca = qel::Inbox::Open("VCA_MGR_QUEUE", &st);
    ASSERT_NE(nav, nullptr);
    ASSERT_NE(vca, nullptr);
    installer_->space_result = MAP_RESOURCE_RELEASE;
    EXPECT_EQ(Request(), 0);
    EXPECT_EQ(Drain(*manager_), std::vector<std::string>{"1817{6}"});
    EXPECT_EQ(Drain(*nav), std::vector<std::string>{"29952"});
    EXPECT_EQ(Drain(*vca), std::vector<std::string>{"29952"});
    // The manifest's steps are stored before the wait, and nothing has been copied yet.
    EXPECT_EQ(Persisted(), (Flags{1, 1, 0, 0, "000"}));

    // The manager confirmed (1819) and repeats the request: not asked again.
    installer_->m_bResourceRelease_answered = 1;
    EXPECT_EQ(Request(OVRA_PKG_KIND_MAP, false), 0);
    EXPECT_TRUE(Drain(*manager_).empty());
    EXPECT_TRUE(Drain(*nav).empty());

    // A new update asks again.
    EXPECT_EQ(Request(), 0);
    EXPECT_EQ(Drain(*manager_), std::vector<std::string>{"1817{6}"});
    // Emptied so that the navigation voice checks below see only their own messages.
    Drain(*nav);
    Drain(*vca);

    // Navigation voice: voice control only; the repeated request copies and
    // leaves the old voice image to the installation, which replaces it only
    // once the new one is verified.
    installer_->space_result = NAV_VOICE_RESOURCE_RELEASE;
    EXPECT_EQ(Request(), 0);
    EXPECT_EQ(Drain(*manager_), std::vector<std::string>{"1817{7}"});
    EXPECT_TRUE(Drain(*nav).empty());
    EXPECT_EQ(Drain(*vca), std::vector<std::string>{"29952"});
    WriteFile("/fs/images/voice_nav.img", "old voice");
    // From here the space check succeeds, as it would once the resources are free.
    installer_->space_result = 0;
    EXPECT_EQ(Request(OVRA_PKG_KIND_NAV_VOICE, false), 0);
    EXPECT_EQ(qel_test::ReadFile("/fs/images/voice_nav.img"), "old voice");
    EXPECT_TRUE(Drain(*vca).empty());
    EXPECT_EQ(Drain(*manager_), (std::vector<std::string>{"1827", "1804"}));
    // The image lies outside the fixture's members, so the test clears it away itself.
    std::filesystem::remove("/fs/images/voice_nav.img");
}

// Two map releases in one process, the answers handled by the main thread's own
// handlers: the second goes on only when both managers released again.
TEST_F(DownloadPhase, EachReleaseCountsOnlyTheAnswersToItsOwnRequests) {
    eQelStatus st = 0;
    auto nav = qel::Inbox::Open("NAV_FRAMEWORK_IF", &st);
    auto vca = qel::Inbox::Open("VCA_MGR_QUEUE", &st);
    ASSERT_NE(nav, nullptr);
    ASSERT_NE(vca, nullptr);
    // Counted by value: the handlers stay attached to the fixture's dispatcher.
    auto handled = std::make_shared<std::atomic<int>>(0);
    records_.Main().Run([&](void* h) {
        for (const char* peer : {"NAV_FRAMEWORK_IF", "VCA_MGR_QUEUE"}) {
            const bool navigation = std::strcmp(peer, "NAV_FRAMEWORK_IF") == 0;
            QelAttachCallbackToDispatcher(h, peer, 0x7501, [handled, navigation](void* hh) {
                navigation ? ovraNAVReleaseResourceRes(hh) : ovraVCAReleaseResourceRes(hh);
                // Counted after the handler has returned, so a full count means that whatever the
                // handlers sent on the way is already on its way to the manager.
                ++*handled;
                return 0;
            });
        }
    });
    auto answer = [](const char* peer, uint32_t status) {
        McHandle s = McOpenSender("USBUPDT_MID");
        ASSERT_NE(s, nullptr);
        // 0x7501 is 29953, the number after the 29952 of the release request.
        EXPECT_EQ(McSend(s, peer, 0x7501, sizeof(status), &status), QEL_STATUS_SUCCESS);
        McClose(s);
    };
    installer_->space_result = MAP_RESOURCE_RELEASE;
    const struct {
        // The status navigation answers with: 0 is released, 1 is kept. Voice control answers 0 in
        // both rounds.
        uint32_t navigation;
        std::vector<std::string> manager;  // after the release request's 1817
    } rounds[] = {
        {0, {"1833", "1818"}}, {1, {"1833"}},  // navigation keeps its resources this time
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.navigation);
        EXPECT_EQ(Request(), 0);
        EXPECT_EQ(Drain(*manager_), std::vector<std::string>{"1817{6}"});
        EXPECT_EQ(Drain(*nav), std::vector<std::string>{"29952"});
        EXPECT_EQ(Drain(*vca), std::vector<std::string>{"29952"});
        // The counter runs on over the rounds, so each waits for two more than it found: 0 to 2,
        // then 2 to 4.
        const int before = handled->load();
        answer("NAV_FRAMEWORK_IF", round.navigation);
        answer("VCA_MGR_QUEUE", 0);
        // Waits before draining, because Drain gives up after 200 ms of quiet and could miss a
        // late answer.
        ASSERT_TRUE(qeltest::WaitFor([&] { return handled->load() == before + 2; }));
        EXPECT_EQ(Drain(*manager_), round.manager);
    }
    // The dispatcher belongs to the fixture and outlives this body, so the handlers are taken off
    // again here.
    records_.Main().Run([](void* h) {
        QelDetachCallbackFromDispatcher(h, "NAV_FRAMEWORK_IF", 0x7501);
        QelDetachCallbackFromDispatcher(h, "VCA_MGR_QUEUE", 0x7501);
    });
}

TEST_F(DownloadPhase, UnsentReleaseRequestsAreReportedAndTheAlreadyProcessedLstToo) {
    installer_->space_result = MAP_RESOURCE_RELEASE;
    EXPECT_EQ(Request(), -2);  // nobody listens on the navigation and voice queues
    // The manager was told to wait before the requests went out.
    EXPECT_EQ(Drain(*manager_), std::vector<std::string>{"1817{6}"});
    // Handed to the handler directly, without running the phase: this outcome has its own message,
    // 1810, and not a 1805.
    EXPECT_EQ(ovra_handle_pre_installation_errors(installer_.get(), LST_DIRECTIVE_ALREADY_PROCESSED,
                                                  OVRA_PKG_KIND_NONE),
              0);
    EXPECT_EQ(Drain(*manager_), std::vector<std::string>{"1810"});
}

TEST_F(DownloadPhase, AFailedResumeClearsTheAllCopiedFlagSoTheNextDownloadCopiesAgain) {
    EXPECT_EQ(Request(), 0);
    EXPECT_EQ(Persisted(), (Flags{1, 1, 1, 0, "111"}));
    // Removes the first download's answers, so the comparison below sees only those of the last
    // one.
    Drain(*manager_);

    installer_->resume_result = PKG_DWNLD_PKG_NOT_FOUND;
    // The true argument takes the resume path. The error handler is left out, so this step is
    // checked by its return value and by the stored flag alone.
    EXPECT_EQ(ovra_instlprocess_pre_installation(installer_.get(), true), PKG_DWNLD_PKG_NOT_FOUND);
    EXPECT_EQ(Persisted().copied_all, 0);

    // Both the mark and the file of c are taken away, which leaves one package to fetch. Without
    // the cleared overall flag the request would end as "everything copied already" and c would
    // stay missing.
    Obj_PersistData->pkg_copied[2] = 0;
    std::filesystem::remove(Cached(2));
    // The installer is the same one as before, so its list still holds the copies of the first
    // request.
    installer_->copied.clear();
    EXPECT_EQ(Request(), 0);
    EXPECT_EQ(Drain(*manager_), (std::vector<std::string>{"1827", "1804"}));
    EXPECT_EQ(installer_->copied, std::vector<int>{2});
}

}  // namespace

namespace {

TEST_F(DownloadPhase, RevokedPackagesAreMarkedBeforeTheCopy) {
    // The list names the package without its ending: "b" stands for b.tar.gz.
    WriteFile("/fs/rwdata/.Revoke/Ovra_Revoke.txt", "b\n");
    EXPECT_EQ(Request(), 0);
    EXPECT_EQ(Drain(*manager_), (std::vector<std::string>{"1827", "1804"}));
    EXPECT_EQ(OVRA_Installer::GetDataObj()->revoked[1], 1);
    EXPECT_EQ(installer_->copied, (std::vector<int>{0, 2}));
    // The overall flag is 1 although b has none of its own: a revoked package does not keep the
    // download from being complete.
    EXPECT_EQ(Persisted(), (Flags{1, 1, 1, 0, "101"}));
}

}  // namespace
