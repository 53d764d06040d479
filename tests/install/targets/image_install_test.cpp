/*
 * Stages signed packages made by a factory, runs OVRA_Install_Images on them and judges the result
 * by its return code, the files in /fs/images/, the pending version record, the installer's flags
 * and the messages that go out. The fixture plays both peers: a collector thread takes the
 * diagnostic answers, and an inbox on the voice manager's queue takes the commands meant for it. A
 * test stages a package, may then alter its record in memory to reach a limit, and then calls the
 * installation. Two derived fixtures add old images and an answered release, under which the
 * installation may delete files to make room.
 */
#include "install/targets/image_install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_version_records.h"
#include "install/archive/extract_dirs.h"
#include "install/installer_result.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/installer.h"
#include "install/targets/map_install.h"
#include "platform/mc_inbox.h"
#include "platform/mc_queue.h"
#include "platform/unit_control.h"
#include "tests/common/image_store_mount.h"
#include "tests/common/test_files.h"
#include "tests/install/factory_package_support.h"
#include "tests/install/installer_support.h"
#include "tests/install/version_check_support.h"
#include "vehicle_data/diag_records.h"

using install_test::MemberOf;
using install_test::PackageFactory;
using install_test::StagedPackage;
using qel_test::Exists;
using qel_test::ReadFile;

namespace {

const std::vector<uint8_t> kNone;

// Run keeps a message only if its routineId equals this number, so answers for other routines do
// not disturb the expected list.
constexpr uint32_t kDid419e = 189;
// Ends the collector's thread; no answer of the service has this command.
constexpr uint32_t kStopCollector = 0x7E57;

// Plays the diagnostic service: keeps the status byte of every DID 419E answer.
class Did419eCollector {
  public:
    // The thread starts in the body and not in the initialiser list: Run uses mutex_, arrived_ and
    // statuses_, which are declared after thread_ and so are constructed after it.
    Did419eCollector() : receiver_(McOpenReceiver(kDiagServiceQueue)) {
        if (receiver_ != nullptr) {
            thread_ = std::thread([this] { Run(); });
        }
    }
    // Run spends its time blocked in McReceive, so it has to be woken by a message before it can
    // be joined. Without a receiver no thread was started and there is nothing to stop.
    ~Did419eCollector() {
        if (receiver_ == nullptr) {
            return;
        }
        McHandle sender = McOpenSender(kDiagServiceQueue);
        EXPECT_EQ(McSend(sender, "test", kStopCollector, 0, nullptr), QEL_STATUS_SUCCESS);
        McClose(sender);
        thread_.join();
        // Closed after the join, because until then Run may still be receiving on this handle.
        McClose(receiver_);
    }
    Did419eCollector(const Did419eCollector&) = delete;
    Did419eCollector& operator=(const Did419eCollector&) = delete;

    bool Open() const { return receiver_ != nullptr; }

    // The statuses once `count` of them arrived, or what arrived within 5 s.
    std::vector<uint8_t> Statuses(size_t count) {
        // The predicate is checked before waiting, so a count already reached returns at once, and
        // a count of 0 never waits. After a timeout the caller gets the shorter list, and its
        // comparison then shows which statuses did arrive. The copy is made under the lock because
        // Run may be appending.
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return statuses_.size() >= count; });
        return statuses_;
    }

  private:
    // Loops until the stop command or a failed receive. The result of McReceive is tested first,
    // so the command is looked at only after a successful receive.
    void Run() {
        char source[kQelMaxNameLength + 1];
        DiagRoutineMessage message;
        for (;;) {
            uint32_t command = 0;
            if (McReceive(receiver_, source, &command, sizeof(message), &message) !=
                    QEL_STATUS_SUCCESS ||
                command == kStopCollector) {
                return;
            }
            const uint32_t routine = message.routineId;
            const uint16_t length = message.messageLength;
            // An answer has to match in command, routine and full message size; the size test
            // keeps a message of another layout from being taken for a status.
            if (command != VS_DIAG_DID_RESPONSE || routine != kDid419e ||
                McGetLength(receiver_) != sizeof(message)) {
                continue;
            }
            // A wrong length is reported as a test failure, but the loop goes on and still stores
            // the byte, so a waiting test is not held up until its timeout.
            EXPECT_EQ(length, 1u);
            std::lock_guard<std::mutex> lock(mutex_);
            statuses_.push_back(message.messageBuffer[0]);
            arrived_.notify_all();
        }
    }

    McHandle receiver_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<uint8_t> statuses_;
};

// Path of the version record that the tests take as the sign of a completed installation: for
// "QPN-GN-001" it is OVRA_PENDING_DIR, then QPN-GN-001, then the suffix.
std::string Pending(const std::string& qpn) {
    return std::string(OVRA_PENDING_DIR) + qpn + OVRA_VERSION_INF_SUFFIX;
}

// A map package: map_new.img, another image and a file that is no image.
const char kMapSpec[] =
    R"({"name": "pkg_map", "part_number": "QPN-MAP-001", "version": "5.0", "type": "Map",
        "files": [{"name": "map_new.img", "size": 3000}, {"name": "map_2.img", "size": 2000},
                  {"name": "notes.txt", "text": "not an image\n"}]})";

// Members are destroyed in reverse order of declaration: the inbox and the staged package go
// first, the factory after the package staged from it, and the collector last, so it still listens
// while the others are torn down.
class ImageInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        install_test::MakeUnitFolders();
        install_test::ResetInstallerData(0);
        // A failed ASSERT in SetUp keeps the test body from running, so no test works on a unit
        // that was not reset or without its queues.
        ASSERT_TRUE(install_test::ResetUnit());
        ASSERT_TRUE(did419e_.Open());
        // A global that one test sets to 1; it has to be 0 here or the installations of the other
        // tests would be stopped.
        g_eCallActive = 0;
        eQelStatus status = QEL_STATUS_SUCCESS;
        vca_ = qel::Inbox::Open("VCA_MGR_QUEUE", &status);
        ASSERT_TRUE(vca_ != nullptr);
    }

    void Stage(const std::string& spec) {
        const std::string archive = factory_.Build(spec);
        // Dropped first on purpose. A plain assignment would build the new package while the old
        // one still exists and run the old destructor afterwards, on top of the new staging at the
        // same index 0.
        staged_.reset();
        staged_ = std::make_unique<StagedPackage>(archive, factory_.SignedInf(archive), 0);
    }

    // Stages afresh on every call. A test that alters the record, or that continues an
    // installation already begun, calls Stage and OVRA_Install_Images separately.
    int Install(const std::string& spec) {
        Stage(spec);
        return OVRA_Install_Images(&installer_);
    }

    // Takes the expected bytes from the staged archive itself, so an installed image is compared
    // with the package's own content and not with a constant.
    std::string Member(const std::string& name) {
        return MemberOf(OVRA_Installer::GetDataObj()->copy_to_cache[0], name);
    }

    // Commands that reached the voice manager within `ms` milliseconds.
    std::vector<uint32_t> VoiceManagerGot(int ms = 300) {
        std::vector<uint32_t> got;
        qel::Message m;
        // The deadline is fixed once, so arriving messages do not prolong the wait. The loop goes
        // on after a message, which lets a test see surplus commands as well as missing ones.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (vca_->PopUntil(until, &m)) {
            EXPECT_EQ(m.source, "USBUPDT_MID");
            got.push_back(m.command);
        }
        return got;
    }

    // With this flag set, a map of several files is installed by two calls of OVRA_Install_Images;
    // without it, one call does it all.
    void InTransaction() { ObjTrans_session->Transaction_flag = 1; }

    // The DID 419E statuses sent since the test began are `expected` (compared once
    // that many arrived).
    void ExpectDid419eStatuses(const std::vector<uint8_t>& expected) {
        // Compares order and number too. The collector never forgets a status, so after a second
        // step the list must begin with the statuses of the first.
        EXPECT_EQ(did419e_.Statuses(expected.size()), expected);
    }

    Did419eCollector did419e_;
    install_test::PersistedRecords records_;
    install_test::TestInstaller installer_{0};
    PackageFactory factory_;
    std::unique_ptr<StagedPackage> staged_;
    std::unique_ptr<qel::Inbox> vca_;
};

TEST_F(ImageInstall, GracenotesImageGoesIntoTheImageStore) {
    ASSERT_EQ(Install(R"({"name": "pkg_gn", "part_number": "QPN-GN-001", "version": "1.0",
                          "type": "Gracenotes"})"),
              0);
    EXPECT_EQ(ReadFile("/fs/images/gracenotes.img"), Member("gracenotes.img"));
    EXPECT_EQ(installer_.m_bImages_installed, 1);
    EXPECT_TRUE(Exists(Pending("QPN-GN-001")));
    // Nothing stays behind in the extraction directory after a success, unlike after a failing
    // pre-script.
    EXPECT_TRUE(std::filesystem::is_empty(OVRA_EXTRACT_IMAGES_DIR));
}

// "Nav_Voice" contains "Voice" and takes the same road.
TEST_F(ImageInstall, NavVoiceTakesTheVoiceRoad) {
    ASSERT_EQ(Install(R"({"name": "pkg_nv", "part_number": "QPN-NV-001", "version": "1.0",
                          "type": "Nav_Voice"})"),
              0);
    EXPECT_EQ(ReadFile("/fs/images/voice_nav.img"), Member("voice_nav.img"));
    EXPECT_TRUE(Exists(Pending("QPN-NV-001")));
}

// Only the type "Map" is a map: any other type naming it takes no map road,
// where map_new.img would go unrecognised.
TEST_F(ImageInstall, OnlyTheTypeMapTakesTheMapRoad) {
    // Both values are tried because the flag changes how a real map is installed; "Map_EU" has to
    // be refused either way, although its save_location names the image store.
    for (const bool transaction : {false, true}) {
        SCOPED_TRACE(transaction);
        ObjTrans_session->Transaction_flag = transaction ? 1 : 0;
        EXPECT_EQ(Install(R"({"name": "pkg_map", "part_number": "QPN-MAPEU-001", "version": "5.0",
                              "type": "Map_EU", "save_location": "/fs/images/",
                              "files": [{"name": "map_new.img", "size": 3000},
                                        {"name": "map_2.img", "size": 2000}]})"),
                  OVRA_ERROR);
        EXPECT_FALSE(Exists("/fs/images/map_new.img"));
        EXPECT_FALSE(Exists("/fs/images/map_2.img"));
        EXPECT_FALSE(Exists(Pending("QPN-MAPEU-001")));
    }
    ObjTrans_session->Transaction_flag = 0;
}

// The save_location points into the image store, yet the type decides: the package is refused and
// the installed flag stays 0.
TEST_F(ImageInstall, ApplicationTypeIsNoImage) {
    EXPECT_EQ(Install(R"({"name": "pkg_app", "part_number": "QPN-APP-001", "version": "1.0",
                          "type": "Application", "save_location": "/fs/images/"})"),
              OVRA_ERROR);
    EXPECT_EQ(installer_.m_bImages_installed, 0);
}

// The altered file is noticed before anything reaches the store, so a failure leaves no image, no
// pending record and no installed flag.
TEST_F(ImageInstall, VoiceHashMismatchInstallsNothing) {
    EXPECT_EQ(Install(R"({"name": "pkg_v", "part_number": "QPN-V-001", "version": "1.0",
                          "type": "Voice", "bad": "hash_mismatch"})"),
              SIGN_HASH_VALUE_MISMATCH);
    EXPECT_FALSE(Exists("/fs/images/nav_vca.img"));
    EXPECT_FALSE(Exists(Pending("QPN-V-001")));
    EXPECT_EQ(installer_.m_bImages_installed, 0);
}

TEST_F(ImageInstall, EmergencyCallStopsTheImageInstallation) {
    g_eCallActive = 1;
    EXPECT_EQ(Install(R"({"name": "pkg_gn", "part_number": "QPN-GN-001", "version": "1.0",
                          "type": "Gracenotes"})"),
              OVRA_ERROR);
    // The map package is intact, as the other tests install it with result 0. During a call the
    // map road gives the same code as for a wrong hash, while the Gracenotes road gives
    // OVRA_ERROR, so a caller cannot tell the cause from the code alone.
    EXPECT_EQ(Install(kMapSpec), SIGN_HASH_VALUE_MISMATCH);
    // The checks above are EXPECT, which does not leave the body, so this reset is reached even
    // when they fail.
    g_eCallActive = 0;
    EXPECT_FALSE(Exists("/fs/images/gracenotes.img"));
    EXPECT_FALSE(Exists("/fs/images/map_new.img"));
    EXPECT_FALSE(Exists(Pending("QPN-GN-001")));
    EXPECT_FALSE(Exists(Pending("QPN-MAP-001")));
}

TEST_F(ImageInstall, VoiceArchiveWithALinkIsRefused) {
    EXPECT_EQ(Install(R"({"name": "pkg_v", "part_number": "QPN-V-001", "version": "1.0",
                          "type": "Voice", "bad": "symlink"})"),
              OVRA_ERROR);
    EXPECT_FALSE(Exists("/fs/images/nav_vca.img"));
    EXPECT_FALSE(Exists("/fs/mp/etc/quarv_symlink"));
}

// Shows the order of steps: the image is extracted first, then the pre-script runs, and the image
// moves into the store only after the script succeeded. The script's exit 1 therefore leaves it in
// the extraction directory.
TEST_F(ImageInstall, FailingPreScriptLeavesTheImageInTheExtractionDirectory) {
    EXPECT_EQ(Install(R"({"name": "pkg_gn", "part_number": "QPN-GN-001", "version": "1.0",
                          "type": "Gracenotes",
                          "pre_script": {"name": "pre.sh", "text": "#!/bin/sh\nexit 1\n"}})"),
              SCRIPT_INSTALL_ERROR);
    EXPECT_FALSE(Exists("/fs/images/gracenotes.img"));
    EXPECT_TRUE(Exists(std::string(OVRA_EXTRACT_IMAGES_DIR) + "gracenotes.img"));
}

TEST_F(ImageInstall, GracenotesTotalSizeEqualToFreeSpaceIsNotEnough) {
    // A store of its own keeps the free space from changing between reading it and the
    // installation's own check.
    qel_test::ImageStoreMount store(2048);
    if (!store.Mounted()) {
        GTEST_SKIP() << "no file system can be mounted here";
    }
    Stage(R"({"name": "pkg_gn", "part_number": "QPN-GN-001", "version": "1.0",
              "type": "Gracenotes"})");
    const uint64_t free = OVRA_CheckFreeSpace("/fs/images/");
    // The package must be strictly smaller than the free space. With 2000000 bytes free, a
    // total_size of 2000000 is refused and 1999999 passes. The figure comes from the record, not
    // from the real size of the archive.
    staged_->Record().total_size = free;
    EXPECT_EQ(OVRA_Install_Images(&installer_), MEM_NOSPACE_TO_EXTRACT);
    EXPECT_FALSE(Exists("/fs/images/gracenotes.img"));
    staged_->Record().total_size = free - 1;
    // Uses the same staged package again: a refusal for lack of space does not use it up.
    EXPECT_EQ(OVRA_Install_Images(&installer_), 0);
}

TEST_F(ImageInstall, MapOutsideATransactionInstallsEveryImageAtOnce) {
    ASSERT_EQ(Install(kMapSpec), 0);
    EXPECT_EQ(ReadFile("/fs/images/map_new.img"), Member("map_new.img"));
    EXPECT_EQ(ReadFile("/fs/images/map_2.img"), Member("map_2.img"));
    // The package lists this file, but it is no image and so is not copied to the store.
    EXPECT_FALSE(Exists("/fs/images/notes.txt"));
    EXPECT_TRUE(Exists(Pending("QPN-MAP-001")));
    EXPECT_EQ(get_bstart_2ndPartofMap_flag(Obj_PersistData), 0);
    EXPECT_EQ(OVRA_Installer::GetDataObj()->map_package, 0);
    // One status for the whole map: although both images went in, a single call reports just the
    // first part.
    ExpectDid419eStatuses(std::vector<uint8_t>{OVRA_DID419E_BGMAP_FIRST_PART});
    EXPECT_TRUE(std::filesystem::is_empty(OVRA_EXTRACT_IMAGES_DIR));
}

TEST_F(ImageInstall, MapInATransactionIsInstalledInTwoParts) {
    InTransaction();
    // The first call installs map_new.img alone and leaves two marks that the map is unfinished:
    // map_package in the installer's data and the persisted flag for the second part.
    ASSERT_EQ(Install(kMapSpec), 0);
    EXPECT_TRUE(Exists("/fs/images/map_new.img"));
    EXPECT_FALSE(Exists("/fs/images/map_2.img"));
    EXPECT_FALSE(Exists(Pending("QPN-MAP-001")));  // not installed until the second part
    EXPECT_EQ(installer_.m_bImages_installed, 1);
    EXPECT_EQ(OVRA_Installer::GetDataObj()->map_package, 1);
    ExpectDid419eStatuses(std::vector<uint8_t>{OVRA_DID419E_BGMAP_FIRST_PART});
    // The flag outlives the process: the second phase may come after a restart.
    records_.Restart();
    EXPECT_EQ(get_bstart_2ndPartofMap_flag(Obj_PersistData), 1);
    EXPECT_EQ(VoiceManagerGot(), std::vector<uint32_t>{});

    // Cleared so that the 1 expected below can come only from the second call.
    installer_.m_bImages_installed = 0;
    // Called without staging again: Install would replace the package, whereas the second part
    // continues from the state the first one left.
    ASSERT_EQ(OVRA_Install_Images(&installer_), 0);
    EXPECT_EQ(ReadFile("/fs/images/map_2.img"), Member("map_2.img"));
    EXPECT_FALSE(Exists("/fs/images/notes.txt"));
    EXPECT_TRUE(Exists(Pending("QPN-MAP-001")));
    EXPECT_EQ(installer_.m_bImages_installed, 1);
    EXPECT_EQ(OVRA_Installer::GetDataObj()->map_package, 0);
    // Read back after another restart, which shows that clearing the flag was persisted too and
    // the second part would not be started again.
    records_.Restart();
    EXPECT_EQ(get_bstart_2ndPartofMap_flag(Obj_PersistData), 0);
    ExpectDid419eStatuses(
        (std::vector<uint8_t>{OVRA_DID419E_BGMAP_FIRST_PART, OVRA_DID419E_BGMAP_SECOND_PART}));
    // The completion command goes out after the second part; the same check after the first part
    // expected none.
    EXPECT_EQ(VoiceManagerGot(), std::vector<uint32_t>{OVRA_BG_MAP_UPDATE_COMPLETED});
}

// With no second image there is nothing to put off, so the map counts as installed after one call,
// and the flag for a second part is not set.
TEST_F(ImageInstall, MapOfOneFileInATransactionIsInstalledAtOnce) {
    InTransaction();
    ASSERT_EQ(Install(R"({"name": "pkg_map", "part_number": "QPN-MAP-001", "version": "5.0",
                          "type": "Map"})"),
              0);
    EXPECT_TRUE(Exists("/fs/images/map_new.img"));
    EXPECT_TRUE(Exists(Pending("QPN-MAP-001")));
    EXPECT_EQ(get_bstart_2ndPartofMap_flag(Obj_PersistData), 0);
}

TEST_F(ImageInstall, SecondMapPartNeedsMoreThanItsSize) {
    qel_test::ImageStoreMount store(2048);
    if (!store.Mounted()) {
        GTEST_SKIP() << "no file system can be mounted here";
    }
    InTransaction();
    // The first part goes in before the free space is read, because map_new.img takes its share of
    // the store.
    ASSERT_EQ(Install(kMapSpec), 0);
    // Needed: every file but map_new.img.
    const uint64_t free = OVRA_CheckFreeSpace("/fs/images/");
    OVRA_InfData& r = staged_->Record();
    // Makes the two remaining sizes add up to exactly the free space. With 1000000 bytes free and
    // 13 for notes.txt, map_2.img is given 999987; the sum equals the free space and is refused.
    // The text file counts although it is never copied.
    r.file_size[1] = free - r.file_size[2];
    EXPECT_EQ(OVRA_Install_Images(&installer_), MEM_NOSPACE_TO_EXTRACT);
    EXPECT_FALSE(Exists("/fs/images/map_2.img"));
    // Still set after the failure, so the second part remains to be done.
    EXPECT_EQ(get_bstart_2ndPartofMap_flag(Obj_PersistData), 1);
    ExpectDid419eStatuses(
        (std::vector<uint8_t>{OVRA_DID419E_BGMAP_FIRST_PART, OVRA_DID419E_BGMAP_ERROR}));
}

TEST_F(ImageInstall, MapImageWithAnEmptyHashIsInstalledUnchecked) {
    Stage(kMapSpec);
    // An empty hash would never match: the image passing shows it was not checked.
    staged_->Record().hash_value[1].clear();
    ASSERT_EQ(OVRA_Install_Images(&installer_), 0);
    EXPECT_EQ(ReadFile("/fs/images/map_2.img"), Member("map_2.img"));
}

TEST_F(ImageInstall, MapHashMismatchFailsThePart) {
    // Puts the extra text before the closing brace. sizeof counts the terminating zero, so the
    // last character stands at sizeof - 2: for the literal "{}" sizeof is 3 and the brace is at
    // index 1.
    EXPECT_EQ(
        Install(std::string(kMapSpec).insert(sizeof(kMapSpec) - 2, R"(, "bad": "hash_mismatch")")),
        SIGN_HASH_VALUE_MISMATCH);
    EXPECT_FALSE(Exists("/fs/images/map_new.img"));
    EXPECT_FALSE(Exists(Pending("QPN-MAP-001")));
    EXPECT_EQ(installer_.m_bImages_installed, 0);
    EXPECT_EQ(OVRA_Installer::GetDataObj()->map_package, 0);
    // A failing first part reports the error status alone, without the first-part status before
    // it.
    ExpectDid419eStatuses(std::vector<uint8_t>{OVRA_DID419E_BGMAP_ERROR});
}

// The map road answers a link with another code than the voice road does, and the link does not
// even reach the extraction directory.
TEST_F(ImageInstall, MapImageThatIsALinkIsNotExtracted) {
    EXPECT_EQ(
        Install(std::string(kMapSpec).insert(sizeof(kMapSpec) - 2, R"(, "bad": "symlink_member")")),
        USB_LOST_IN_INSTALL);
    EXPECT_FALSE(Exists("/fs/images/map_new.img"));
    EXPECT_FALSE(Exists(std::string(OVRA_EXTRACT_IMAGES_DIR) + "map_new.img"));
}

// A navigation-voice package without room beside the old voice image: voice
// control released the image, which goes only once the new package's files are
// seen, in their archive, to be the signed ones.
class NavVoiceWithoutRoom : public ImageInstall {
  protected:
    void SetUp() override {
        ImageInstall::SetUp();
        // Mounted after the base has made the folders and before the old image is written, since a
        // mount hides whatever lay in the directory beneath it.
        store_ = std::make_unique<qel_test::ImageStoreMount>(2048);
        if (!store_->Mounted()) {
            GTEST_SKIP() << "no file system can be mounted here";
        }
        qel_test::WriteFile(kOld, std::string(100000, 'o'));
        // Stands for the release already given; without it the old image may not be removed.
        installer_.m_bResourceRelease_answered = 1;
    }
    void TearDown() override { store_.reset(); }
    // Stages the package with just too little room beside the old image.
    void StageWithoutRoom(const std::string& more) {
        // The raw string leaves the object open, so `more` has to be empty or begin with a comma;
        // the brace added last closes it.
        Stage(R"({"name": "pkg_nv", "part_number": "QPN-NV-002", "version": "2.0",
                  "type": "Nav_Voice")" +
              more + "}");
        // Measured with the old image in place. A size equal to the free space is just too large,
        // and removing the 100000 bytes of the old image gives room enough.
        staged_->Record().total_size = OVRA_CheckFreeSpace("/fs/images/");
    }

    static constexpr const char* kOld = "/fs/images/voice_nav.img";
    std::unique_ptr<qel_test::ImageStoreMount> store_;
};

// Even with the release given, the wrong hash is found before the old image is touched, so no
// restart is asked of the voice manager either.
TEST_F(NavVoiceWithoutRoom, AFailingNewPackageLeavesTheOldImage) {
    StageWithoutRoom(R"(, "bad": "hash_mismatch")");
    EXPECT_EQ(OVRA_Install_Images(&installer_), SIGN_HASH_VALUE_MISMATCH);
    EXPECT_EQ(ReadFile(kOld), std::string(100000, 'o'));
    EXPECT_TRUE(VoiceManagerGot().empty());
    EXPECT_FALSE(Exists(Pending("QPN-NV-002")));
}

// The package is good and removing the old image would make room, but without the release the call
// ends with the space error.
TEST_F(NavVoiceWithoutRoom, WithoutTheReleaseTheOldImageStays) {
    installer_.m_bResourceRelease_answered = 0;
    StageWithoutRoom("");
    EXPECT_EQ(OVRA_Install_Images(&installer_), MEM_NOSPACE_TO_EXTRACT);
    EXPECT_EQ(ReadFile(kOld), std::string(100000, 'o'));
    EXPECT_TRUE(VoiceManagerGot().empty());
}

TEST_F(NavVoiceWithoutRoom, AVerifiedNewPackageTakesThePlaceOfTheOldImage) {
    StageWithoutRoom("");
    EXPECT_EQ(OVRA_Install_Images(&installer_), 0);
    EXPECT_EQ(ReadFile(kOld), Member("voice_nav.img"));
    EXPECT_EQ(VoiceManagerGot(), std::vector<uint32_t>{OVRA_VCA_RESTART_REQ});
    EXPECT_TRUE(Exists(Pending("QPN-NV-002")));
    // The release is spent by the replacement: the flag is back to 0, and a later removal needs a
    // new answer.
    EXPECT_EQ(installer_.m_bResourceRelease_answered, 0);
}

// The map's space comes from the voice and music images once the navigation and
// voice managers released them.
class MapSpaceNotAvailable : public ImageInstall {
  protected:
    void SetUp() override {
        ImageInstall::SetUp();
        for (const char* image : kImages) {
            qel_test::WriteFile(image, std::string(1000, 'i'));
        }
        qel_test::WriteFile(std::string(OVRA_VERSION_DIR) + "QPN-NV-001_Version.inf",
                            "Varnek Part Number = QPN-NV-001\nType = Nav_Voice\n");
        qel_test::WriteFile(std::string(OVRA_VERSION_DIR) + "QPN-GN-001_Version.inf",
                            "Varnek Part Number = QPN-GN-001\nType = Gracenotes\n");
        // Read after both records were written, so that the installer knows the packages whose
        // images it may delete.
        ASSERT_EQ(OVRA_read_InfFiles(), 0);
        installer_.m_bResourceRelease_answered = 1;
    }

    // Four files of 1000 bytes each; the space test below counts on their sum of 4000.
    static constexpr const char* kImages[] = {"/fs/images/map_ext.img", "/fs/images/voice_nav.img",
                                              "/fs/images/gracenotes.img",
                                              "/fs/images/nav_vca.img"};
};

// Alters no size: what SetUp adds to an ordinary map installation is the four images, the two
// version records and the release. The records go together with the images, so no version is left
// for a package whose image is gone.
TEST_F(MapSpaceNotAvailable, DeletesTheVoiceImagesAndTheirRecords) {
    ASSERT_EQ(Install(kMapSpec), 0);
    for (const char* image : kImages) {
        EXPECT_FALSE(Exists(image)) << image;
    }
    EXPECT_FALSE(Exists(std::string(OVRA_VERSION_DIR) + "QPN-NV-001_Version.inf"));
    EXPECT_FALSE(Exists(std::string(OVRA_VERSION_DIR) + "QPN-GN-001_Version.inf"));
    EXPECT_EQ(VoiceManagerGot(), std::vector<uint32_t>{OVRA_VCA_RESTART_REQ});
    EXPECT_TRUE(Exists("/fs/images/map_new.img"));
    EXPECT_EQ(installer_.m_bResourceRelease_answered, 0);
}

TEST_F(MapSpaceNotAvailable, BusyMapMountKeepsMapExt) {
    // Has to be written before the installation starts. With the map mount reported busy,
    // map_ext.img stays, while the other three images go and the map is still installed.
    qel_test::WriteFile(qel::ControlPath("umount"), "/fs/sd/MAP\n");
    ASSERT_EQ(Install(kMapSpec), 0);
    EXPECT_TRUE(Exists("/fs/images/map_ext.img"));
    EXPECT_FALSE(Exists("/fs/images/voice_nav.img"));
    EXPECT_FALSE(Exists("/fs/images/gracenotes.img"));
    EXPECT_FALSE(Exists("/fs/images/nav_vca.img"));
}

// When even the space the images leave is too little, nothing is deleted.
TEST_F(MapSpaceNotAvailable, TooLittleSpaceEvenAfterDeletingDeletesNothing) {
    InTransaction();
    Stage(kMapSpec);
    const uint64_t free = OVRA_CheckFreeSpace("/fs/images/");
    // The size at map_file_index decides for the first part. The margin is 8 * 2^30 = 8589934592
    // bytes; the operand is a uint64_t because the result does not fit in a 32-bit int.
    staged_->Record().file_size[staged_->Record().map_file_index] =
        free + 4000 + (uint64_t{8} << 30);  // beyond free space plus the four images, with a
                                            // margin no parallel test frees meanwhile
    EXPECT_EQ(OVRA_Install_Images(&installer_), MEM_NOSPACE_TO_EXTRACT);
    for (const char* image : kImages) {
        EXPECT_TRUE(Exists(image)) << image;
    }
    EXPECT_TRUE(Exists(std::string(OVRA_VERSION_DIR) + "QPN-NV-001_Version.inf"));
    EXPECT_EQ(VoiceManagerGot(), std::vector<uint32_t>{});
    EXPECT_FALSE(Exists("/fs/images/map_new.img"));
    ExpectDid419eStatuses(std::vector<uint8_t>{OVRA_DID419E_BGMAP_ERROR});
}

}  // namespace
