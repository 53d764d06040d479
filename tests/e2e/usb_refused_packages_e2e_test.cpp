// quarv under the simulator refuses every kind of bad package the factory
// makes: the install thread reports the result code, the manager shows the
// HMI its error text, and nothing is installed or touched outside the caches.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/mmcfg.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/usb_update_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/scenario.h"
#include "tools/sim/stick.h"

using namespace quarv_sim;
using e2e::kWait;

namespace {

// Feeds one running unit a series of USB sticks, each with a package spoilt in one way, and checks
// that the unit refuses it with the expected result and changes nothing. A row of kCases says how
// to spoil the package and what to expect; StickJson turns it into the description the factory
// builds from. File tree, boot state and partition heads are captured before a stick goes in and
// compared after the refusal. The unit is not restarted between rows, so each refusal must leave
// it fit for the next stick, and finally for a good package.
constexpr uint32_t kDownloadFail = 1805;
constexpr uint32_t kInstallFail = 1808;
constexpr uint32_t kPreInstallation = 4;
constexpr uint32_t kInstallation = 2;

// One stick and the refusal it must cause. The same kind can expect different results by type:
// path_traversal gives 21 with PKG_ERR03 as an Application, but 35 and no text as Gracenotes.
struct RefusedCase {
    const char* kind;
    const char* type;  // of the bad package
    uint32_t command;  // 1805 (refused before the copy) or 1808 (refused while installing)
    uint32_t result;
    uint32_t phase;
    const char* shown;  // the HMI's error text; none for codes without one
    // Pasted into the package object right after the "bad" list, so a value that is not empty must
    // begin with a comma, as kLargeFiles does.
    const char* extra;  // further package keys
};

constexpr const char* kApp = "Application";
// Installed from the install cache in one step.
constexpr const char* kGracenotes = "Gracenotes";
// Installed from the stick, member by member.
constexpr const char* kMap = "Map";

// Files large enough that a cut archive still yields its version file.
constexpr const char* kLargeFiles = R"(, "files": [{"name": "apps.tar.gz", "size": 65536},
    {"name": "QNX-IFS", "size": 65536}, {"name": "MLO", "size": 65536}])";

// Every kind as an application package; where the image installations take
// another road, image packages too.
const RefusedCase kCases[] = {
    {"wrong_signer", kApp, kDownloadFail, 17, kPreInstallation, "SIGN_ERR01", ""},
    {"wrong_ca", kApp, kDownloadFail, 17, kPreInstallation, "SIGN_ERR01", ""},
    {"bad_purpose", kApp, kDownloadFail, 17, kPreInstallation, "SIGN_ERR01", ""},
    {"two_certs", kApp, kDownloadFail, 17, kPreInstallation, "SIGN_ERR01", ""},
    {"tampered_inf", kApp, kDownloadFail, 17, kPreInstallation, "SIGN_ERR01", ""},
    {"unsigned_version", kApp, kDownloadFail, 17, kPreInstallation, "SIGN_ERR01", ""},
    {"no_version_der", kApp, kDownloadFail, 17, kPreInstallation, "SIGN_ERR01", ""},
    {"too_many_files", kApp, kDownloadFail, 11, kPreInstallation, "VER_ERR03", ""},
    {"revoked", kApp, kDownloadFail, 22, kPreInstallation, "PKG_ERR04", ""},
    {"hash_mismatch", kApp, kInstallFail, 18, kInstallation, "SIGN_ERR02", ""},
    {"missing_file", kApp, kInstallFail, 18, kInstallation, "SIGN_ERR02", ""},
    {"path_traversal", kApp, kInstallFail, 21, kInstallation, "PKG_ERR03", ""},
    {"absolute_path", kApp, kInstallFail, 21, kInstallation, "PKG_ERR03", ""},
    {"symlink", kApp, kInstallFail, 21, kInstallation, "PKG_ERR03", ""},
    {"symlink_member", kApp, kInstallFail, 21, kInstallation, "PKG_ERR03", ""},
    {"truncated", kApp, kInstallFail, 21, kInstallation, "PKG_ERR03", kLargeFiles},
    {"wrong_vin", kApp, kInstallFail, 8, kInstallation, "VER_ERR05", ""},
    {"wrong_esn", kApp, kInstallFail, 7, kInstallation, "VER_ERR06", ""},
    {"expired", kApp, kInstallFail, 9, kInstallation, "VER_ERR07", ""},
    {"not_yet_valid", kApp, kInstallFail, 9, kInstallation, "VER_ERR07", ""},
    {"hash_mismatch", kGracenotes, kInstallFail, 18, kInstallation, "SIGN_ERR02", ""},
    {"path_traversal", kGracenotes, kInstallFail, 35, kInstallation, nullptr, ""},
    {"symlink_member", kGracenotes, kInstallFail, 35, kInstallation, nullptr, ""},
    {"hash_mismatch", kMap, kInstallFail, 18, kInstallation, "SIGN_ERR02", ""},
    {"missing_file", kMap, kInstallFail, 33, kInstallation, nullptr, ""},
    {"symlink_member", kMap, kInstallFail, 33, kInstallation, nullptr, ""},
};

// Joins raw strings without escaping, so a row's texts must be valid inside JSON. With n = 1 the
// first row gives name pkg_bad1, part number QPN-BAD-1, type Application and wrong_signer as its
// one bad kind; n keeps the packages of later sticks apart.
std::string StickJson(const RefusedCase& c, int n) {
    return std::string(R"({"manifest": "install.lst", "packages": [{"name": "pkg_bad)") +
           std::to_string(n) + R"(", "part_number": "QPN-BAD-)" + std::to_string(n) +
           R"(", "version": "1.0", "type": ")" + c.type + R"(", "vin": ")" + e2e::kUnitVin +
           R"(", "bad": [")" + c.kind + "\"]" + c.extra + "}]}";
}

// What a refused update may change: the caches (and /tmp, not below these).
const std::vector<std::string> kCompared = {"/fs", "/boot"};
// Both lie below /fs and must be left out, because a package refused while installing may already
// have been copied there.
const std::vector<std::string> kNotCompared = {"/fs/images/ovra_cache",
                                               "/fs/images/ovra_installcache"};
constexpr size_t kPartitionHead = 65536;

std::string BootText() {
    qel::BootState state;
    qel::ReadBootState(&state);
    return qel::FormatBootState(state);
}

TEST(UsbRefusedPackagesE2E, EveryBadPackageIsRefusedAndNothingIsInstalled) {
    // A set, because kinds such as hash_mismatch have several rows. The comparison works both
    // ways: a factory kind without a row fails, and so does a row whose kind the factory does not
    // list.
    std::set<std::string> covered;
    for (const auto& c : kCases) {
        covered.insert(c.kind);
    }
    const std::vector<std::string> kinds = e2e::StickFactory::BadKinds();
    EXPECT_EQ(covered, std::set<std::string>(kinds.begin(), kinds.end()))
        << "the table and the factory's bad kinds differ";

    e2e::StickFactory factory;
    Scenario sim(e2e::UsbUpdateOptions());
    std::string why;
    ASSERT_TRUE(e2e::StartIdleUnit(sim, &why)) << why;
    bool inserted = false;
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.type);
        if (inserted) {
            // The log offset is taken before the removal, so the wait cannot end on the message of
            // an earlier one. The unit must have noticed the removal before the factory lays out
            // the next stick on the same mount point.
            const size_t from = sim.UnitLog().size();
            ASSERT_TRUE(sim.RemoveStick()) << sim.Error();
            ASSERT_NE(e2e::WaitForLog(sim, "USB mount point set as unavailable", from),
                      std::string::npos);
        }
        // Laid out on the mount point itself, so that the stick is part of what must stay.
        ++n;
        ASSERT_FALSE(
            factory.Make("bad" + std::to_string(n), StickJson(c, n), quarv_sim::kStickMountPoint)
                .empty());
        // Taken after the stick is laid out and before it goes in: earlier, the factory's own
        // files would count as changes; later, the unit might already be at work.
        const e2e::FileTree before = e2e::SnapshotFiles(kCompared, kNotCompared);
        const std::string boot = BootText();
        const std::string passiveA = e2e::FileHead(qel::PartitionDevice('A'), kPartitionHead);
        const std::string passiveB = e2e::FileHead(qel::PartitionDevice('B'), kPartitionHead);

        // Two positions for two records: mark bounds the journal, from bounds the log text. Both
        // are taken before the insertion, so this row's output is covered and the last row's is
        // not.
        const uint64_t mark = sim.Mark();
        const size_t from = sim.UnitLog().size();
        ASSERT_TRUE(sim.InsertStick(quarv_sim::kStickMountPoint)) << sim.Error();
        inserted = true;
        const auto record = e2e::WaitForErrorRecord(sim, from, e2e::kUpdateWait);
        ASSERT_TRUE(record) << "no error record";
        EXPECT_EQ(record->command, c.command);
        EXPECT_EQ(record->result, c.result);
        EXPECT_EQ(record->phase, c.phase);
        // Searched from the end of the error record, because the log already holds earlier entries
        // into idle.
        ASSERT_NE(e2e::WaitForLog(sim, "qelOnEntry of sIdle +", record->end), std::string::npos)
            << "the manager did not return to idle";

        // The error state's last word to the HMI; what it showed before is recorded by then.
        ASSERT_TRUE(sim.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kErrorState), kWait, mark));
        const auto shown =
            sim.GetJournal().Matching(Received(HmiPeer::kQueue, HmiPeer::kErrorCode), mark);
        // Rows without a text, those with results 33 and 35, require that no error code was sent
        // to the HMI.
        if (c.shown == nullptr) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].Field("text"), c.shown);
            EXPECT_EQ(shown[0].source, kUnitQueue);
            EXPECT_TRUE(shown[0].sizeOk) << shown[0].Describe();
        }
        EXPECT_EQ(
            sim.GetJournal().Matching(Received(HmiPeer::kQueue, HmiPeer::kErrorState), mark).size(),
            1u);
        EXPECT_TRUE(sim.GetJournal()
                        .Matching(Received(HmiPeer::kQueue, HmiPeer::kInstallationCompleted), mark)
                        .empty());
        EXPECT_TRUE(
            sim.GetJournal()
                .Matching(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                          mark)
                .empty());

        // A failed installation settles after its answer: the unit's post-installation.
        if (c.command == kInstallFail) {
            // The answer to the HMI does not mean the unit has finished its work; comparing the
            // files before this log line could catch it half-way.
            EXPECT_NE(e2e::WaitForLog(sim, "post installation settings", from), std::string::npos);
        }
        EXPECT_EQ(e2e::TreeDifference(before, e2e::SnapshotFiles(kCompared, kNotCompared)), "");
        EXPECT_EQ(BootText(), boot);
        EXPECT_EQ(e2e::FileHead(qel::PartitionDevice('A'), kPartitionHead), passiveA);
        EXPECT_EQ(e2e::FileHead(qel::PartitionDevice('B'), kPartitionHead), passiveB);
        EXPECT_TRUE(sim.UnitRunning());
        // HasFailure counts failures of the whole test, the check of the kinds above included.
        // Returning here keeps a failed row from distorting the rows after it, and the log is
        // printed from this row's insertion on.
        if (HasFailure()) {
            std::printf("%s\n", sim.UnitLog().substr(from).c_str());
            return;
        }
    }

    // The refusals left nothing behind that stops a good package.
    const size_t from = sim.UnitLog().size();
    ASSERT_TRUE(sim.RemoveStick()) << sim.Error();
    ASSERT_NE(e2e::WaitForLog(sim, "USB mount point set as unavailable", from), std::string::npos);
    ASSERT_FALSE(factory
                     .Make("good",
                           R"({"packages": [{"name": "pkg_good", "part_number": "QPN-GOOD-1",
                                "version": "1.0", "type": "Application"}]})",
                           quarv_sim::kStickMountPoint)
                     .empty());
    const uint64_t mark = sim.Mark();
    ASSERT_TRUE(sim.InsertStick(quarv_sim::kStickMountPoint)) << sim.Error();
    // The message that had to stay away in the refused rows is now the sign of success. It comes
    // after a whole installation, hence the longer update time-out.
    const auto reboot =
        sim.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq),
                    e2e::kUpdateWait, mark);
    ASSERT_TRUE(reboot) << sim.UnitLog().substr(from);
    EXPECT_TRUE(
        sim.WaitFor(Received(HmiPeer::kQueue, HmiPeer::kInstallationCompleted), kWait, mark));
    const auto booted = sim.WaitFor(Event("reboot"), kWait, reboot->seq);
    ASSERT_TRUE(booted);
    // The refusals left the boot state as it was, so the switch to B comes from the good package.
    EXPECT_EQ(booted->Field("active"), "B");
}

}  // namespace
