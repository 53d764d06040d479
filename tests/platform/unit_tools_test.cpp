// The stand-ins of the unit's own tools, run as the system runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/mmcfg.h"
#include "platform/unit_control.h"
#include "platform/waitfor.h"
#include "tests/platform/command_support.h"
#include "tests/platform/unitroot_support.h"

// POSIX leaves this declaration to the program; Spawn hands it on so the child gets the test's
// environment.
extern char** environ;

namespace {

using quarv_test::ReadFileText;
using quarv_test::RunCommand;
using quarv_test::WriteFileText;

const char kArchive[] = "/tmp/apps.tar.gz";

// Starts each test from the same unit: no boot state, an empty control folder, two zeroed 64 MiB
// partitions and a freshly packed archive. The tests steer the tools by writing a command into a
// control file named after the tool, then look at exit status, output and the bytes on the
// partition.
class UnitToolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The macro's assertion returns from SetUp only, but googletest then skips the test body,
        // so nothing touches these paths outside a unit root.
        QUARV_REQUIRE_UNITROOT();
        // Tests of one executable may share a root: start from a clean unit.
        ::unlink(qel::kBootStateFile);
        // With -mindepth 1 the control folder itself survives and only its contents go.
        ASSERT_EQ(0, RunCommand({"find", qel::kControlDir, "-mindepth", "1", "-delete"}).status);
        for (const char* device : {"/dev/hd0t177", "/dev/hd0t178"}) {
            // Cutting to zero first drops the old bytes; growing again then yields 64 MiB that
            // read as zeros. Growing alone would keep what an earlier test wrote.
            ASSERT_EQ(0, ::truncate(device, 0));
            ASSERT_EQ(0, ::truncate(device, 64 * 1024 * 1024));
        }
        // A real application archive: a tree packed by tar and gzip.
        ASSERT_EQ(0, RunCommand({"mkdir", "-p", "/tmp/apps/bin"}).status);
        WriteFileText("/tmp/apps/bin/hmi", std::string(40000, 'h') + "application\n");
        ASSERT_EQ(0, RunCommand({"tar", "-czf", kArchive, "-C", "/tmp/apps", "."}).status);
        archive_ = ReadFileText(kArchive);
        // The torn-write tests compare halves of the archive, which would prove little if it were
        // nearly empty.
        ASSERT_GT(archive_.size(), 100u);
    }

    // The passive partition's bytes: the archive, then zeros to the end.
    void ExpectPartitionHolds(const std::string& device, const std::string& archive) {
        const std::string content = ReadFileText(device);
        ASSERT_EQ(64u * 1024 * 1024, content.size());
        EXPECT_EQ(archive, content.substr(0, archive.size()));
        // The search starts right behind the archive, so a single leftover byte anywhere up to the
        // end of the partition is found.
        EXPECT_EQ(std::string::npos, content.find_first_not_of('\0', archive.size()));
    }

    std::string archive_;
};

// The partition starts with 70000 old bytes, more than the 40012-byte file packed in the archive.
// Whatever the tool left of them behind the archive would fail the zero check.
TEST_F(UnitToolsTest, UpdatePartWritesTheArchiveOntoThePassivePartition) {
    WriteFileText("/dev/hd0t178", std::string(70000, 'x'));  // old content, shorter device
    ASSERT_EQ(0, ::truncate("/dev/hd0t178", 64 * 1024 * 1024));
    const quarv_test::CommandResult r = RunCommand({"/sbin/update_part", "/dev/hd0t178", kArchive});
    EXPECT_EQ(0, r.status);
    ExpectPartitionHolds("/dev/hd0t178", archive_);
    // The partition is the archive: tar reads it back (gzip ignores the zero tail).
    ASSERT_EQ(0, RunCommand({"mkdir", "-p", "/tmp/out"}).status);
    EXPECT_EQ(0, RunCommand({"tar", "-xzf", "/dev/hd0t178", "-C", "/tmp/out"}).status);
    EXPECT_EQ(ReadFileText("/tmp/apps/bin/hmi"), ReadFileText("/tmp/out/bin/hmi"));
}

// Walks through the refusals: the running partition, the whole device, a missing archive, a file
// that is no archive and a missing argument. Then the roles are swapped, and the partition refused
// at first is accepted while the other is refused.
TEST_F(UnitToolsTest, UpdatePartRefusesWhatIsNotAPassivePartitionOrArchive) {
    const std::string before = ReadFileText("/dev/hd0t177");
    EXPECT_NE(0, RunCommand({"/sbin/update_part", "/dev/hd0t177", kArchive}).status)
        << "the running partition is never written";
    EXPECT_EQ(before, ReadFileText("/dev/hd0t177"));
    EXPECT_NE(0, RunCommand({"/sbin/update_part", "/dev/hd0", kArchive}).status);
    EXPECT_NE(0, RunCommand({"/sbin/update_part", "/dev/hd0t178", "/tmp/missing.tar.gz"}).status);
    WriteFileText("/tmp/plain.txt", "not an archive");
    EXPECT_NE(0, RunCommand({"/sbin/update_part", "/dev/hd0t178", "/tmp/plain.txt"}).status);
    EXPECT_NE(0, RunCommand({"/sbin/update_part", "/dev/hd0t178"}).status);
    // After a toggle and a boot the roles swap.
    ASSERT_EQ(0, mmc_toggle_apps_ifs());
    // The toggle and the boot are both done before the roles are checked again.
    ASSERT_EQ(0, qel::ApplyBoot(nullptr));
    EXPECT_EQ(0, RunCommand({"/sbin/update_part", "/dev/hd0t177", kArchive}).status);
    ExpectPartitionHolds("/dev/hd0t177", archive_);
    EXPECT_NE(0, RunCommand({"/sbin/update_part", "/dev/hd0t178", kArchive}).status);
}

// A count in the control file limits the failures: with "fail 2" two runs exit with 1 and the
// third succeeds. Without a count the tool keeps failing, shown by three runs, until the file is
// removed.
TEST_F(UnitToolsTest, UpdatePartFailsAsToldByItsControlFile) {
    WriteFileText(qel::ControlPath("update_part"), "fail 2\n");
    EXPECT_EQ(1, RunCommand({"/sbin/update_part", "/dev/hd0t178", kArchive}).status);
    EXPECT_EQ(1, RunCommand({"/sbin/update_part", "/dev/hd0t178", kArchive}).status);
    // A gzip file starts with non-zero magic bytes, so four zeros show that not even the archive's
    // head was written.
    EXPECT_EQ(std::string(4, '\0'), ReadFileText("/dev/hd0t178").substr(0, 4))
        << "a failing run writes nothing";
    EXPECT_EQ(0, RunCommand({"/sbin/update_part", "/dev/hd0t178", kArchive}).status)
        << "the third run succeeds";
    ExpectPartitionHolds("/dev/hd0t178", archive_);

    WriteFileText(qel::ControlPath("update_part"), "fail\n");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(1, RunCommand({"/sbin/update_part", "/dev/hd0t178", kArchive}).status);
    }
    ASSERT_EQ(0, ::unlink(qel::ControlPath("update_part").c_str()));
    EXPECT_EQ(0, RunCommand({"/sbin/update_part", "/dev/hd0t178", kArchive}).status);
}

// Starts a program and returns without waiting; the caller has to collect it with WaitExit.
// posix_spawn doesn't search the PATH, so the first argument must be a full path. The pointers
// borrow the strings in argv, which outlive the call.
pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(0, posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ));
    return pid;
}

// Folds both ways to end into one number: an exit code stays as it is, a fatal signal comes back
// negated, so SIGKILL (9) gives -9 and can't be mistaken for an exit code.
int WaitExit(pid_t pid) {
    int status = 0;
    EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// With "block" in its control file the tool stops after half the archive and creates a marker
// file. Removing the control file lets it go on, and the marker is gone once it has ended.
TEST_F(UnitToolsTest, UpdatePartBlocksHalfWrittenUntilReleased) {
    WriteFileText(qel::ControlPath("update_part"), "block\n");
    const std::string blocked = qel::ControlPath("update_part.blocked");
    const pid_t pid = Spawn({"/sbin/update_part", "/dev/hd0t178", kArchive});
    // Reading the partition before the marker appears would race with the tool's writing.
    ASSERT_EQ(0, waitfor(blocked.c_str(), 60000, 10));
    const std::string half = ReadFileText("/dev/hd0t178");
    // Integer division rounds down, so an archive of 301 bytes would give 150; the tool has to
    // split at the same place.
    const size_t n = archive_.size() / 2;
    EXPECT_EQ(archive_.substr(0, n), half.substr(0, n));
    EXPECT_EQ(std::string::npos, half.find_first_not_of('\0', n)) << "torn: only half written";
    ASSERT_EQ(0, ::unlink(qel::ControlPath("update_part").c_str()));
    EXPECT_EQ(0, WaitExit(pid));
    ExpectPartitionHolds("/dev/hd0t178", archive_);
    EXPECT_EQ(-1, ::access(blocked.c_str(), F_OK));
}

// The same half-way stop as above, but the tool is killed there instead of released.
TEST_F(UnitToolsTest, UpdatePartCutByAPowerLossLeavesATornPartition) {
    WriteFileText(qel::ControlPath("update_part"), "block\n");
    const pid_t pid = Spawn({"/sbin/update_part", "/dev/hd0t178", kArchive});
    ASSERT_EQ(0, waitfor(qel::ControlPath("update_part.blocked").c_str(), 60000, 10));
    // SIGKILL can't be caught, so the tool has no chance to tidy up, much as when the power goes.
    ASSERT_EQ(0, ::kill(pid, SIGKILL));
    EXPECT_EQ(-SIGKILL, WaitExit(pid));
    const std::string content = ReadFileText("/dev/hd0t178");
    EXPECT_NE(archive_, content.substr(0, archive_.size()));
    // The block command is still in place after the kill; without removing it the retry would stop
    // half-way again.
    ASSERT_EQ(0, ::unlink(qel::ControlPath("update_part").c_str()));
    // The retry after the restart writes it whole.
    EXPECT_EQ(0, RunCommand({"/sbin/update_part", "/dev/hd0t178", kArchive}).status);
    ExpectPartitionHolds("/dev/hd0t178", archive_);
}

// This tool is judged by the text it prints, not by its exit status: "0" and a newline mean
// success. The control file can make it fail a number of times or replace the printed text
// altogether.
TEST_F(UnitToolsTest, UpdateBootPrintsItsResult) {
    WriteFileText("/tmp/QNX-IFS", "ifs");
    WriteFileText("/tmp/MLO", "mlo");
    const std::vector<std::string> cmd = {"update_boot", "-i", "/tmp/QNX-IFS", "-m", "/tmp/MLO"};
    quarv_test::CommandResult r = RunCommand(cmd);
    EXPECT_EQ("0\n", r.output);
    EXPECT_EQ("ifs", ReadFileText("/boot/ifs-B")) << "the passive slot's image";
    EXPECT_EQ("mlo", ReadFileText("/boot/MLO"));
    EXPECT_NE("ifs", ReadFileText("/boot/ifs-A"));

    WriteFileText(qel::ControlPath("update_boot"), "fail 1\n");
    // New content makes a write by the failing run visible; with the old text the check on
    // /boot/MLO would pass either way.
    WriteFileText("/tmp/MLO", "mlo2");
    r = RunCommand(cmd);
    EXPECT_EQ("1\n", r.output);
    EXPECT_EQ("mlo", ReadFileText("/boot/MLO")) << "a failing run writes nothing";
    EXPECT_EQ("0\n", RunCommand(cmd).output);

    WriteFileText(qel::ControlPath("update_boot"), "print\n");
    EXPECT_EQ("", RunCommand(cmd).output);
    // One blank separates the command from its text and the second belongs to the text, so " 7
    // extra" comes out with a leading blank and without the line's newline.
    WriteFileText(qel::ControlPath("update_boot"), "print  7 extra\n");
    EXPECT_EQ(" 7 extra", RunCommand(cmd).output);

    ::unlink(qel::ControlPath("update_boot").c_str());
    EXPECT_NE("0\n", RunCommand({"update_boot", "-i", "/tmp/none", "-m", "/tmp/MLO"}).output);
    EXPECT_NE("0\n", RunCommand({"update_boot", "-m", "/tmp/MLO"}).output);
}

// The control file names the mount point that is to be busy. Only that one is refused afterwards,
// while another still unmounts.
TEST_F(UnitToolsTest, UmountAnswersForTheFixedMountPoints) {
    EXPECT_EQ("/sbin/umount\n", RunCommand({"sh", "-c", "command -v umount"}).output)
        << "the stand-in comes first on the PATH";
    EXPECT_EQ(0, RunCommand({"umount", "-f", "/fs/sd/MAP/"}).status);
    EXPECT_EQ(0, RunCommand({"umount", "-f", "/fs/Nuance/"}).status);
    EXPECT_EQ(0, RunCommand({"umount", "-f", "/fs/Nuance/gracenotes/"}).status);
    EXPECT_EQ(0, RunCommand({"umount", "/fs/usb0"}).status);
    EXPECT_NE(0, RunCommand({"umount", "-f", "/fs/images/"}).status);
    EXPECT_NE(0, RunCommand({"umount", "-f", "/fs/usb7"}).status) << "no such mount point";
    WriteFileText(qel::ControlPath("umount"), "/fs/sd/MAP/\n");
    EXPECT_NE(0, RunCommand({"umount", "-f", "/fs/sd/MAP/"}).status) << "busy";
    EXPECT_EQ(0, RunCommand({"umount", "-f", "/fs/Nuance/"}).status);
}

}  // namespace
