// The consumer update's manifest copies in the cache, the transaction
// hand-over of the first idle entry, and the installation-success answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "manager/quarv_mgr_ids.h"
#include "manager/quarv_paths.h"
#include "tests/common/test_files.h"
#include "tests/manager/mgr_test_support.h"

namespace {

using mgrtest::MgrThread;
using qel_test::Exists;
using qel_test::ReadFile;
using qel_test::WriteFile;

// Names are appended straight onto this path, as in kDir + name, so it has to end with a slash of
// its own.
const std::string kDir = kOvraMgrCacheDir;
const std::string kM = kOvraCuBomPath;

// Name (relative to the cache directory) to content; a directory shows as "<dir>".
using Files = std::map<std::string, std::string>;

// Looks one level deep, so what lies inside a subdirectory does not show. The whole map is
// compared, which means a leftover file fails a case just as a missing one does.
Files CacheFiles() {
    Files out;
    // The iterator throws when the directory is missing, so whoever clears the cache must create
    // it again. It yields entries in no fixed order; the map sorts them by name.
    for (const auto& e : std::filesystem::directory_iterator(kDir)) {
        const std::string name = e.path().filename().string();
        // A directory gets the marker in place of content, because there is nothing to read from
        // it as a file.
        out[name] = e.is_directory() ? "<dir>" : ReadFile(e.path().string());
    }
    return out;
}

// The reverse of CacheFiles: a map that was read can be laid again. It only adds to what is there
// and removes nothing, so a case that needs an exact start clears the directory first.
void Lay(const Files& files) {
    for (const auto& [name, content] : files) {
        // The marker is reserved: a file whose content is the text <dir> cannot be expressed in
        // these maps.
        if (content == "<dir>") {
            std::filesystem::create_directories(kDir + name);
        } else {
            WriteFile(kDir + name, content);
        }
    }
}

// Runs every case against a live manager. The sinks are declared before the thread, so the queues
// are open before the manager sends and close only after it has stopped.
class Manifests : public ::testing::Test {
  protected:
    // The cache has to be prepared before Start, because the first idle entry already works on it.
    // Clearing it again afterwards gives each test an empty directory and a manager resting in
    // idle.
    void SetUp() override {
        mgrtest::FreshCache();
        t.Start();
        // Throws away what the start sent, so that later checks see only the messages of the case.
        sinks.Drain(std::chrono::milliseconds(50));
        // What the start's idle entry left is not part of the cases.
        std::filesystem::remove_all(kDir);
        // remove_all takes the directory itself away too, and both CacheFiles and the manager's
        // code need it to exist.
        std::filesystem::create_directories(kDir);
    }
    // Empties all sinks and returns the commands of one queue in order of arrival. What reached
    // the other queues is lost, so a step that needs two queues must drain once and filter the
    // result itself.
    std::vector<uint32_t> SentTo(const std::string& queue) {
        std::vector<uint32_t> out;
        for (const auto& s : sinks.Drain()) {
            if (s.queue == queue) {
                out.push_back(s.command);
            }
        }
        return out;
    }
    mgrtest::Sinks sinks;
    MgrThread t;
};

// One row of the rename test: the cache as laid, and the whole cache expected afterwards.
struct RotationCase {
    const char* name;
    Files before;
    Files after;
};

// A processed manifest (.old) has first claim on the .cache name, and the plain one then moves to
// .prev. Without an .old file the plain manifest itself becomes .cache. In the first row
// "processed" therefore ends in .cache and "unprocessed" in .prev, and no CU_BOM.lst is left to
// collide with the next delivery.
TEST_F(Manifests, RenameBeforeANewManifestKeepsThePreviousOne) {
    const RotationCase cases[] = {
        {"processed manifest present",
         {{"CU_BOM.lst.old", "processed"}, {"CU_BOM.lst", "unprocessed"}},
         {{"CU_BOM.lst.cache", "processed"}, {"CU_BOM.lst.prev", "unprocessed"}}},
        {"processed manifest alone",
         {{"CU_BOM.lst.old", "processed"}},
         {{"CU_BOM.lst.cache", "processed"}}},
        {"no processed manifest", {{"CU_BOM.lst", "current"}}, {{"CU_BOM.lst.cache", "current"}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        // All rows share one manager and one directory, so each row has to wipe what the row
        // before it left.
        std::filesystem::remove_all(kDir);
        std::filesystem::create_directories(kDir);
        Lay(c.before);
        // Run returns only when the job is finished, so the files can be read from the test thread
        // straight after.
        t.Run([](QUARV_Mgr* m) { m->RenameBrelManifestFile(); });
        EXPECT_EQ(CacheFiles(), c.after) << c.name;
    }
}

// One row of the compare test. A result of 0 goes with kept packages, and -2 with packages
// removed.
struct CompareCase {
    const char* name;
    Files before;
    int result;
    Files after;
};

// Compares CU_BOM.lst with .cache. On a match the rename is undone: .cache goes back to .old and
// .prev to CU_BOM.lst, or .cache just goes when there is no .prev. On a mismatch .cache, .prev and
// the packages go, B.TAR.GZ included, so the ending is matched without regard to case, while
// keep.txt stays. With no .cache there is nothing to compare and the result is 0.
TEST_F(Manifests, CompareKeepsTheCacheOnlyForTheSameManifest) {
    const CompareCase cases[] = {
        {"first manifest ever",
         {{"CU_BOM.lst", "new"}, {"a.tar.gz", "pkg"}},
         0,
         {{"CU_BOM.lst", "new"}, {"a.tar.gz", "pkg"}}},
        {"same manifest, unprocessed one beside it",
         {{"CU_BOM.lst", "same"},
          {"CU_BOM.lst.cache", "same"},
          {"CU_BOM.lst.prev", "unprocessed"},
          {"a.tar.gz", "pkg"}},
         0,
         {{"CU_BOM.lst", "unprocessed"}, {"CU_BOM.lst.old", "same"}, {"a.tar.gz", "pkg"}}},
        {"same manifest again after a power cycle",
         {{"CU_BOM.lst", "same"}, {"CU_BOM.lst.cache", "same"}, {"a.tar.gz", "pkg"}},
         0,
         {{"CU_BOM.lst", "same"}, {"a.tar.gz", "pkg"}}},
        {"different manifest",
         {{"CU_BOM.lst", "new"},
          {"CU_BOM.lst.cache", "old"},
          {"CU_BOM.lst.prev", "unprocessed"},
          {"a.tar.gz", "pkg"},
          {"B.TAR.GZ", "pkg"},
          {"keep.txt", "other"}},
         -2,
         {{"CU_BOM.lst", "new"}, {"keep.txt", "other"}}},
        // A hash that cannot be computed proves nothing: the cached packages go.
        {"new manifest missing", {{"CU_BOM.lst.cache", "old"}, {"a.tar.gz", "pkg"}}, -2, {}},
        {"new manifest unreadable",
         {{"CU_BOM.lst", "<dir>"}, {"CU_BOM.lst.cache", "old"}, {"a.tar.gz", "pkg"}},
         -2,
         {{"CU_BOM.lst", "<dir>"}}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(kDir);
        std::filesystem::create_directories(kDir);
        Lay(c.before);
        // No row expects 99, so a job that never ran cannot pass by chance.
        int result = 99;
        t.Run([&](QUARV_Mgr* m) { result = m->CompareManifestUpdateCache(); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(CacheFiles(), c.after) << c.name;
    }
}

// A new manifest from the cloud: the install thread is told to start over
// before the download is asked for.
TEST_F(Manifests, DifferentManifestIsToldBeforeTheDownload) {
    // Stands for a manifest processed earlier. Entering sPreConsumerUpdate renames it to .cache,
    // which is what the new manifest is later compared with.
    Lay({{"CU_BOM.lst.old", "old"}});
    // The two events are posted in separate runs, so the machine has settled after the medium
    // switch before the update trigger reaches it.
    t.Run([](QUARV_Mgr* m) {
        m->m_prioritizedMedium = MEDIUM_WIFI;
        m->QelPostEvent(evswitchMedium);
    });
    t.Run([](QUARV_Mgr* m) { m->QelPostEvent(evCuTriggertd); });
    // The rest of the test depends on this state, so it stops here if the machine went elsewhere.
    ASSERT_EQ(t.State(), "sPreConsumerUpdate");
    EXPECT_EQ(CacheFiles(), (Files{{"CU_BOM.lst.cache", "old"}}));
    // Removes the messages sent on the way, so index 0 below is the first reaction to the found
    // manifest.
    sinks.Drain();
    // Plays the part of the cloud client, which puts the new manifest in the cache before it
    // reports it.
    Lay({{"CU_BOM.lst", "new"}, {"a.tar.gz", "pkg"}});
    // The payload byte 1 marks the update as chosen by the user, and the manager keeps it in
    // m_isUserSelCUTriggered.
    t.Deliver("OvraWifiConsUpdatThread", EOVRA_Manager_Found_BOM, {1});
    EXPECT_EQ(t.State(), "sDownload");
    const auto toInstall = SentTo("InstallThread");
    // Guards the two indexed reads below. More messages may follow, but these two must come first
    // and in this order.
    ASSERT_GE(toInstall.size(), 2u);
    EXPECT_EQ(toInstall[0], EOVRA_Manager_Consider_NewManifest);
    EXPECT_EQ(toInstall[1], EOVRA_Manager_DownloadRequest);
    // "new" differs from "old", so the comparison has removed both the .cache copy and the package
    // fetched for the old manifest.
    EXPECT_EQ(CacheFiles(), (Files{{"CU_BOM.lst", "new"}}));
    // Both flags start as the opposite of what is expected, so they pass only if the job really
    // read them.
    bool userSelected = false;
    bool cuTriggered = true;
    t.Run([&](QUARV_Mgr* m) {
        userSelected = m->m_isUserSelCUTriggered;
        cuTriggered = m->m_cuTriggered;
    });
    EXPECT_TRUE(userSelected);
    EXPECT_FALSE(cuTriggered);
}

// The counterpart of the test above: .cache and the delivered manifest are both "same", so
// a.tar.gz survives and the download goes on with it.
TEST_F(Manifests, SameManifestResumesWithoutTellingTheInstallThread) {
    Lay({{"CU_BOM.lst.cache", "same"}, {"CU_BOM.lst", "same"}, {"a.tar.gz", "pkg"}});
    t.Run([](QUARV_Mgr* m) {
        m->m_prioritizedMedium = MEDIUM_WIFI;
        m->QelPostEvent(evswitchMedium);
    });
    t.Run([](QUARV_Mgr* m) { m->QelPostEvent(evCuTriggertd); });
    // The entry's rename moved the manifest aside; the cloud delivers the same one.
    Lay({{"CU_BOM.lst", "same"}});
    // Only messages caused by the delivery count from here on.
    sinks.Drain();
    t.Deliver("OvraAppConsUpdatThread", EOVRA_Manager_Found_BOM);  // no payload: not user-selected
    EXPECT_EQ(t.State(), "sDownload");
    const auto toInstall = SentTo("InstallThread");
    // Counts over the whole queue, so the notice fails the test wherever it appears, not just in
    // front of the download request.
    EXPECT_EQ(std::count(toInstall.begin(), toInstall.end(), EOVRA_Manager_Consider_NewManifest),
              0);
    EXPECT_EQ(CacheFiles(), (Files{{"CU_BOM.lst", "same"}, {"a.tar.gz", "pkg"}}));
}

// One row of the hand-over test: three inputs from memory and one from the cache directory, with
// the result and the files expected.
struct TransactionCase {
    const char* name;
    bool firstIdleEntry;
    uint8_t flag;
    uint8_t phaseInstalled;
    Files before;
    int result;
    Files after;
};

// The hand-over needs all of these at once: the first idle entry, a set transaction flag, an
// installed first phase and a file ending in .trans. In the first row "phase 2" then replaces
// "phase 1" as CU_BOM.lst. Each other row breaks one condition and expects result 0 with the files
// untouched.
TEST_F(Manifests, TransactionHandOverAtTheFirstIdleEntry) {
    const TransactionCase cases[] = {
        {"second phase due",
         true,
         1,
         1,
         {{"CU_BOM.lst.trans", "phase 2"}, {"CU_BOM.lst", "phase 1"}},
         1,
         {{"CU_BOM.lst", "phase 2"}}},
        {"first phase not installed",
         true,
         1,
         0,
         {{"CU_BOM.lst.trans", "phase 2"}},
         0,
         {{"CU_BOM.lst.trans", "phase 2"}}},
        {"no transaction", true, 0, 1, {{"CU_BOM.lst.trans", "x"}}, 0, {{"CU_BOM.lst.trans", "x"}}},
        {"not the first idle entry",
         false,
         1,
         1,
         {{"CU_BOM.lst.trans", "x"}},
         0,
         {{"CU_BOM.lst.trans", "x"}}},
        {"name holds .trans but ends otherwise",
         true,
         1,
         1,
         {{"CU_BOM.lst.trans.tmp", "x"}},
         0,
         {{"CU_BOM.lst.trans.tmp", "x"}}},
        {"no rewritten manifest", true, 1, 1, {{"CU_BOM.lst", "x"}}, 0, {{"CU_BOM.lst", "x"}}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(kDir);
        std::filesystem::create_directories(kDir);
        Lay(c.before);
        // Keeps a late message from the row before out of this row's count.
        sinks.Drain(std::chrono::milliseconds(20));
        int result = 99;
        // Each row sets all three inputs itself, so nothing carries over from the start or from
        // the previous row. The call happens in the same job, before any other message can change
        // them.
        t.Run([&](QUARV_Mgr* m) {
            m->m_firstIdleEntry = c.firstIdleEntry;
            m->m_transSession->Transaction_flag = c.flag;
            m->m_transSession->phase_installed = c.phaseInstalled;
            result = m->HandleTransaction();
        });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(CacheFiles(), c.after) << c.name;
        const auto sent = SentTo("InstallThread");
        // A row without a hand-over must leave the install thread's queue empty, and a hand-over
        // sends exactly one message.
        EXPECT_EQ(sent.size(), c.result == 1 ? 1u : 0u) << c.name;
        // The size check above does not stop the test, so an empty list has to be ruled out before
        // it is indexed.
        if (c.result == 1 && !sent.empty()) {
            EXPECT_EQ(sent[0], EOVRA_Manager_Activate_Transaction);
        }
    }
}

// Once an installation has answered 1, m_yetToActivate stays set: a later success answering 0 must
// not clear it, or the pending activation of the earlier one would be forgotten.
TEST_F(Manifests, ActivationPendingIsKeptByALaterSuccess) {
    // Takes the short way to sInstallation: with USB as the medium one switch event leads from
    // idle to the download, and the copied event ends that. The assertion leaves only the lambda,
    // not the test.
    auto toInstallation = [&] {
        t.Run([](QUARV_Mgr* m) {
            m->m_prioritizedMedium = MEDIUM_USB;
            m->QelPostEvent(evswitchMedium);
        });
        t.Run([](QUARV_Mgr* m) { m->QelPostEvent(evCpyedPackages); });
        ASSERT_EQ(t.State(), "sInstallation");
    };
    bool yet = false;
    toInstallation();
    // The answer's byte says whether an activation is still to come: 1 here, 0 in the second
    // round.
    t.Deliver("InstallThread", EOVRA_Manager_InstallSuccess, {1});
    EXPECT_EQ(t.State(), "sIdle");
    t.Run([&](QUARV_Mgr* m) { yet = m->m_yetToActivate; });
    EXPECT_TRUE(yet);
    toInstallation();
    t.Deliver("InstallThread", EOVRA_Manager_InstallSuccess, {0});
    EXPECT_EQ(t.State(), "sIdle");
    t.Run([&](QUARV_Mgr* m) { yet = m->m_yetToActivate; });
    EXPECT_TRUE(yet);
    // An unreadable answer still ends the installation.
    toInstallation();
    // No payload at all, so there is no byte to read. The machine must still return to idle rather
    // than wait for another answer.
    t.Deliver("InstallThread", EOVRA_Manager_InstallSuccess);
    EXPECT_EQ(t.State(), "sIdle");
}

}  // namespace
