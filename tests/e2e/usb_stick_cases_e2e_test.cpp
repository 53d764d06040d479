// quarv under the simulator with sticks of the package factory that a careless
// or hostile stick maker would bring: packages at their installed versions, a
// second installation while an earlier one waits for its reboot, a utility
// whose archive carries another package's version record, a revoked package
// under another file name, a type that only looks like a map, and a
// navigation-voice package that does not verify while the image store has no
// room for it beside the old voice image.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/util/ovra_cache_paths.h"
#include "platform/mmcfg.h"
#include "tests/common/image_store_mount.h"
#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/usb_update_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/peers/voice.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;
using e2e::kUpdateWait;
using e2e::kWait;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kInstallFail = 1808;
constexpr uint32_t kInstallation = 2;
constexpr uint32_t kVersionValidation = 3;

std::string Record(const std::string& qpn, const char* dir = OVRA_VERSION_DIR) {
    return std::string(dir) + qpn + OVRA_VERSION_INF_SUFFIX;
}

// One package of a stick description.
std::string Package(const std::string& name, const std::string& qpn, const std::string& type,
                    const std::string& more = "") {
    return R"({"name": ")" + name + R"(", "part_number": ")" + qpn +
           R"(", "version": "1.0", "type": ")" + type + R"(", "vin": ")" + e2e::kUnitVin + "\"" +
           more + "}";
}

// A stick of these packages in one ALL section; `comment` tells two manifests
// of the same packages apart.
std::string Stick(const std::vector<std::string>& packages, const std::string& comment = "",
                  const std::string& options = "") {
    std::string json =
        R"({"manifest": "install.lst", "comment": ")" + comment + R"(", "packages": [)";
    std::string names;
    for (size_t i = 0; i < packages.size(); ++i) {
        json += (i == 0 ? "" : ", ") + packages[i];
        const size_t at = packages[i].find("\"name\": \"") + 9;
        names += std::string(i == 0 ? "" : ", ") + "\"" +
                 packages[i].substr(at, packages[i].find('"', at) - at) + "\"";
    }
    json += "]";
    if (!options.empty()) {
        json += R"(, "sections": [{"kind": "ALL", "options": [)" + options + R"(], "packages": [)" +
                names + "]}]";
    }
    return json + "}";
}

class UsbStickCases : public ::testing::Test {
  protected:
    UsbStickCases() : sim_(e2e::UsbUpdateOptions()) {}
    void SetUp() override { Start(); }
    void Start() {
        std::string why;
        ASSERT_TRUE(e2e::StartIdleUnit(sim_, &why)) << why;
    }
    void TearDown() override {
        if (HasFailure()) {
            std::printf("%s\n", sim_.UnitLog().c_str());
        }
    }

    // Lays out the stick and puts it in the place of the one inserted before.
    void Insert(const std::string& name, const std::string& json) {
        const std::string folder = factory_.Make(name, json);
        ASSERT_FALSE(folder.empty());
        if (sim_.StickInserted()) {
            ASSERT_TRUE(e2e::PullStick(sim_)) << sim_.Error();
        }
        mark_ = sim_.Mark();
        from_ = sim_.UnitLog().size();
        ASSERT_TRUE(sim_.InsertStick(folder)) << sim_.Error();
    }

    // The update of the last stick ends with the HMI told of its completion and
    // the unit's reboot done.
    void ExpectInstalledAndRebooted() {
        const auto reboot =
            sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                         kUpdateWait, mark_);
        ASSERT_TRUE(reboot) << "no reboot request";
        EXPECT_TRUE(
            sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kInstallationCompleted), kWait, mark_));
        const auto booted = sim_.WaitFor(Event("reboot"), kWait, reboot->seq);
        ASSERT_TRUE(booted);
        ASSERT_TRUE(
            sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete),
                         kWait, booted->seq));
        ExpectIdleAfterTheStart();
    }
    // The manager of the unit's last start is idle.
    void ExpectIdleAfterTheStart() {
        const size_t started = sim_.UnitLog().rfind("OVRA : Starting Application");
        ASSERT_NE(started, std::string::npos);
        ASSERT_NE(e2e::WaitForLog(sim_, "qelOnEntry of sIdle +", started), std::string::npos);
    }

    // The update of the last stick fails with this record and the manager goes
    // back to idle; the HMI hears of no completion and nothing reboots.
    void ExpectRefused(uint32_t command, uint32_t result, uint32_t phase) {
        const auto record = e2e::WaitForErrorRecord(sim_, from_, kUpdateWait);
        ASSERT_TRUE(record) << "no error record";
        EXPECT_EQ(record->command, command);
        EXPECT_EQ(record->result, result);
        EXPECT_EQ(record->phase, phase);
        ASSERT_NE(e2e::WaitForLog(sim_, "qelOnEntry of sIdle +", record->end), std::string::npos);
        ASSERT_TRUE(sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kErrorState), kWait, mark_));
        if (command == kInstallFail && phase == kInstallation) {  // settled after its answer
            EXPECT_NE(e2e::WaitForLog(sim_, "post installation settings", from_),
                      std::string::npos);
        }
        ExpectNoCompletion();
    }
    void ExpectNoCompletion() {
        EXPECT_TRUE(sim_.GetJournal()
                        .Matching(Received(HmiPeer::kQueue, HmiPeer::kInstallationCompleted), mark_)
                        .empty());
        ExpectNoReboot();
    }
    void ExpectNoReboot() {
        EXPECT_TRUE(
            sim_.GetJournal()
                .Matching(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                          mark_)
                .empty());
    }
    // The error text the HMI was shown for the last stick ("" for none).
    std::string ShownText() {
        const auto shown =
            sim_.GetJournal().Matching(Received(HmiPeer::kQueue, HmiPeer::kErrorCode), mark_);
        return shown.empty() ? "" : shown.back().Field("text");
    }

    e2e::StickFactory factory_;
    Scenario sim_;
    uint64_t mark_ = 0;
    size_t from_ = 0;
};

// A section of packages at their installed versions installs nothing: it ends
// with the comparison's result, nothing is toggled or rebooted; one that brings
// a new package besides is installed, whichever package comes last.
TEST_F(UsbStickCases, PackagesAtTheirInstalledVersionsInstallNothing) {
    const std::string app = Package("pkg_app", "QPN-SAME-APP", "Application");
    Insert("first", Stick({app}));
    ExpectInstalledAndRebooted();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(fs::exists(Record("QPN-SAME-APP")));
    const char active = [] {
        qel::BootState s;
        qel::ReadBootState(&s);
        return s.active;
    }();

    Insert("again", Stick({app}, "the same package again"));
    ExpectRefused(kInstallFail, 35, kInstallation);
    EXPECT_EQ(ShownText(), "");
    qel::BootState state;
    ASSERT_TRUE(qel::ReadBootState(&state));
    EXPECT_EQ(state.next, active) << "a partition was toggled";
    EXPECT_TRUE(e2e::FilesBelow(OVRA_PENDING_DIR).empty());

    Insert("new_then_same", Stick({Package("pkg_gn", "QPN-NEW-GN", "Gracenotes"), app},
                                  "a new image, then the installed application"));
    ExpectInstalledAndRebooted();
    EXPECT_TRUE(fs::exists(Record("QPN-NEW-GN"))) << "the new image was not activated";
}

// An installation waiting for its reboot (Delay option), then a restart without
// a boot: a stick with a package to install is refused while the image flag says
// so, and a failing utility takes back only what it wrote itself; the waiting
// installation is activated by the next boot.
TEST_F(UsbStickCases, AnInstallationWaitingForItsRebootKeepsWhatItWrote) {
    Insert("delayed",
           Stick({Package("pkg_gn", "QPN-DELAYED", "Gracenotes",
                          R"(, "files": [{"name": "delayed_new.img", "text": "new image\n"}])")},
                 "", R"("Delay")"));
    ASSERT_TRUE(sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kInstallationCompleted),
                             kUpdateWait, mark_));
    ASSERT_NE(e2e::WaitForLog(sim_, "Delay Option is set", from_), std::string::npos);
    ExpectNoReboot();
    const std::string pending = Record("QPN-DELAYED", OVRA_PENDING_DIR);
    const std::string image = "/fs/images/delayed_new.img";
    ASSERT_TRUE(fs::exists(pending));
    ASSERT_TRUE(fs::exists(image));

    sim_.PowerCut();
    ASSERT_TRUE(sim_.RemoveStick()) << sim_.Error();
    const uint64_t restart = sim_.Mark();
    ASSERT_TRUE(sim_.Restart()) << sim_.Error();
    ASSERT_TRUE(sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete),
                             kWait, restart));
    ExpectIdleAfterTheStart();

    Insert("refused", Stick({Package("pkg_app", "QPN-LATER-APP", "Application")}));
    ASSERT_NE(e2e::WaitForLog(sim_, "activation is pending for another image package", from_,
                              kUpdateWait),
              std::string::npos);
    ASSERT_NE(e2e::WaitForLog(sim_, "qelOnEntry of sIdle +", from_), std::string::npos);
    ExpectNoCompletion();
    EXPECT_FALSE(fs::exists(Record("QPN-LATER-APP", OVRA_PENDING_DIR)));

    Insert("failing_utility", Stick({Package("pkg_popup", "QPN-POPUP", "PopUpUtility",
                                             R"(, "save_location": "/tmp/",
                             "pre_script": {"name": "ask.sh", "text": "#!/bin/sh\nexit 1\n"})")}));
    ExpectRefused(kInstallFail, 25, kInstallation);
    EXPECT_TRUE(fs::exists(pending)) << "the waiting record was deleted";
    EXPECT_TRUE(fs::exists(image)) << "the waiting image was deleted";

    const uint64_t boot = sim_.Mark();
    ASSERT_TRUE(sim_.Reboot()) << sim_.Error();
    ASSERT_TRUE(
        sim_.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kLumoActivatedDisplay), kWait, boot));
    EXPECT_TRUE(fs::exists(Record("QPN-DELAYED")));
}

// A utility's archive extracted under "/tmp/" carries a member named like the
// application's version record: the record filed is the signed one.
TEST_F(UsbStickCases, AnArchiveMemberCannotStandForAVersionRecord) {
    const std::string forged = "Varnek Part Number = QPN-REC-APP\\nVersion Number = FORGED\\n";
    Insert("forger", Stick({Package("pkg_app", "QPN-REC-APP", "Application"),
                            Package("pkg_util", "QPN-REC-UTIL", "Utility",
                                    R"(, "save_location": "/tmp/",
                             "pre_script": {"name": "pre.sh", "text": "#!/bin/sh\nexit 0\n"},
                             "extra_members": [{"name": "QPN-REC-APP_Version.inf",
                                                "text": ")" +
                                        forged + R"("}])")}));
    ExpectInstalledAndRebooted();
    if (HasFatalFailure()) {
        return;
    }
    const std::string archive = e2e::StickFactory::StickFolder("forger") + "/Halvo/pkg_app.tar.gz";
    const std::string signed_ = e2e::SignedVersionInf(archive);
    ASSERT_FALSE(signed_.empty());
    EXPECT_EQ(qel_test::ReadFile(Record("QPN-REC-APP")), signed_);
}

// A revoke list names the package's signed part number; the stick gives the
// package a file name of its own choosing.
TEST_F(UsbStickCases, ARevokedPartNumberIsRefusedUnderAnyFileName) {
    const std::string revoke = "/fs/rwdata/.Revoke/Ovra_Revoke.txt";
    qel_test::WriteFile(revoke, "pkg_revoked\nQPN-REVOKED\n");
    Insert("renamed", Stick({Package("pkg_revoked1", "QPN-REVOKED", "Application")}));
    ExpectRefused(kInstallFail, 22, kVersionValidation);
    EXPECT_EQ(ShownText(), "PKG_ERR04");
    EXPECT_FALSE(fs::exists(Record("QPN-REVOKED", OVRA_PENDING_DIR)));
    fs::remove(revoke);
}

// Only "Map" is a map: a type that merely contains it is refused, and no
// map_new.img of it reaches the image store.
TEST_F(UsbStickCases, ATypeThatOnlyContainsMapIsNoMap) {
    Insert("map_eu", Stick({Package("pkg_map_eu", "QPN-MAP-EU", "Map_EU",
                                    R"(, "save_location": "/fs/images/",
                             "files": [{"name": "map_new.img", "text": "map\n"},
                                       {"name": "map_2.img", "text": "map 2\n"}])")}));
    ExpectRefused(kInstallFail, 35, kInstallation);
    EXPECT_FALSE(fs::exists("/fs/images/map_new.img"));
    EXPECT_FALSE(fs::exists("/fs/images/map_2.img"));
    EXPECT_FALSE(fs::exists(Record("QPN-MAP-EU", OVRA_PENDING_DIR)));
}

// On an image store without room for a new navigation-voice package beside the
// old voice image, voice control releases it; a new package that does not
// verify leaves the unit its old voice, one that verifies takes its place.
class UsbNavigationVoice : public UsbStickCases {
  protected:
    void SetUp() override {
        store_ = std::make_unique<qel_test::ImageStoreMount>(4096);
        if (!store_->Mounted()) {
            GTEST_SKIP() << "no file system can be mounted here";
        }
        qel_test::WriteFile(kOld, std::string(1 << 20, 'o'));
        Start();
    }
    void TearDown() override {
        UsbStickCases::TearDown();
        sim_.PowerCut();  // nothing of the unit holds the store any more
        store_.reset();
    }
    // Listed size of a new voice image that fits only without the old one.
    static uint64_t TooLargeBesideTheOld() {
        struct statvfs st;
        EXPECT_EQ(::statvfs("/fs/images", &st), 0);
        return static_cast<uint64_t>(st.f_bavail) * st.f_frsize + (512 << 10);
    }
    std::string NavVoice(const std::string& more) {
        return Package("pkg_nv", "QPN-NV-NEW", "Nav_Voice",
                       R"(, "files": [{"name": "voice_nav.img", "size": )" +
                           std::to_string(TooLargeBesideTheOld()) + "}]" + more);
    }

    static constexpr const char* kOld = "/fs/images/voice_nav.img";
    std::unique_ptr<qel_test::ImageStoreMount> store_;
};

TEST_F(UsbNavigationVoice, TheOldImageGoesOnlyForAVerifiedNewOne) {
    Insert("nv_bad", Stick({NavVoice(R"(, "bad": ["hash_mismatch"])")}));
    ExpectRefused(kInstallFail, 18, kInstallation);
    EXPECT_EQ(sim_.Peer<VoicePeer>()->ReleaseRequests(), 1);
    EXPECT_EQ(qel_test::ReadFile(kOld), std::string(1 << 20, 'o')) << "the old voice is gone";
    EXPECT_TRUE(sim_.Peer<VoicePeer>()->OtherCommands().empty());

    Insert("nv_good", Stick({NavVoice("")}, "a package that verifies"));
    ExpectInstalledAndRebooted();
    if (HasFatalFailure()) {
        return;
    }
    const std::string archive = e2e::StickFactory::StickFolder("nv_good") + "/Halvo/pkg_nv.tar.gz";
    EXPECT_EQ(qel_test::ReadFile(kOld), e2e::ArchiveMember(archive, "voice_nav.img"));
}

}  // namespace
