/*
 * Checks that a file copy is exact and that the destination changes completely or not at all. The
 * copier returns non-zero for success and 0 for failure, and works through a temporary file with
 * "kxcopy-" in its name, which must be gone afterwards. The tests compare contents and folder
 * listings after good copies, failures and a stop from another thread. Pipes serve as sources
 * where the bytes must pass through the buffer or the timing must be controlled. The last test
 * runs one copy under strace to prove the order of sync and rename.
 */
#include "platform/kx_file_copier.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/command_execute.h"
#include "platform/unique_fd.h"
#include "tests/common/test_files.h"

namespace {

using qel_test::Exists;
using qel_test::ReadFile;
using qel_test::TempDir;
using qel_test::WriteFile;

// Repeatable pseudo-random bytes from a xorshift generator, so a lost, repeated or swapped block
// shows up in a comparison. The state must not be 0, since it would stay 0 forever; seed | 1 rules
// that out, which also means that seeds 6 and 7 give the same bytes.
std::string Pattern(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed | 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

// Lists a folder so that tests can demand an exact set of names. A folder that cannot be opened
// gives an empty list.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    ::closedir(d);
    // readdir promises no order, and the callers compare against sorted lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(KXFileCopier, CopiesExactlyAcrossBlockEdges) {
    TempDir dir;
    struct Case {
        size_t size;
        size_t block;
    };
    // Around a block of 4096: nothing, one byte, one less, exact and one more. 1048579 is 256
    // blocks and 3 bytes. A block size of 0 must work as well, and a block of 1 takes ten bytes
    // one at a time.
    const Case cases[] = {{0, 4096},    {1, 4096},       {4095, 4096}, {4096, 4096},
                          {4097, 4096}, {1048579, 4096}, {300000, 0},  {10, 1}};
    KXFileCopier copier;
    int n = 0;
    for (const Case& c : cases) {
        const std::string src = dir / ("src" + std::to_string(n));
        const std::string dst = dir / ("dst" + std::to_string(n));
        ++n;
        const std::string content = Pattern(c.size, static_cast<uint32_t>(c.size + 7));
        WriteFile(src, content);
        EXPECT_NE(copier.copy(src.c_str(), dst.c_str(), c.block), 0) << c.size << "/" << c.block;
        copier.cleanup();
        EXPECT_EQ(ReadFile(dst), content) << c.size << "/" << c.block;
    }
    // Looks at the whole folder after all the copies, since a temporary file would lie beside the
    // destinations.
    for (const std::string& name : Entries(dir.Path())) {
        EXPECT_EQ(name.find("kxcopy-"), std::string::npos) << "temporary file left: " << name;
    }
}

// A pipe cannot be copied inside the kernel: its bytes go through the block buffer
// and arrive just as exactly.
TEST(KXFileCopier, CopiesAPipeThroughItsBlocks) {
    TempDir dir;
    const std::string fifo = dir / "stick.fifo";
    const std::string dst = dir / "pkg.tar.gz";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Three megabytes and 17 bytes, so the end does not fall on an even block.
    const std::string content = Pattern(3 * 1024 * 1024 + 17, 11);
    // Opening a pipe for writing waits until a reader opens it, and the reader waits for data. The
    // two ends therefore need separate threads.
    std::thread feeder([&] {
        qel::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
        size_t off = 0;
        while (writer.Valid() && off < content.size()) {
            const ssize_t n = ::write(writer.Get(), content.data() + off, content.size() - off);
            if (n <= 0) {
                break;
            }
            // A write to a pipe may take only part of the data, so the next one goes on from where
            // it stopped. When the function ends, the descriptor closes and the copy sees the end
            // of its source.
            off += static_cast<size_t>(n);
        }
    });
    KXFileCopier copier;
    const int result = copier.copy(fifo.c_str(), dst.c_str(), 0);
    feeder.join();
    EXPECT_NE(result, 0);
    // Compared as a plain truth value so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(ReadFile(dst) == content);
}

TEST(KXFileCopier, CopiesBigFileAndReplacesOldDestination) {
    TempDir dir;
    const std::string src = dir / "package.tar.gz";
    const std::string dst = dir / "cache copy.tar.gz";
    const std::string content = Pattern(40 * 1024 * 1024 + 123, 99);
    WriteFile(src, content);
    // The old file has 52428800 bytes and the new one 41943163. Writing over it in place without
    // cutting it would leave 10485637 old bytes at the end.
    WriteFile(dst, std::string(50 * 1024 * 1024, 'x'));  // longer: must not leave a tail
    KXFileCopier copier;
    ASSERT_NE(copier.copy(src.c_str(), dst.c_str(), 0), 0);
    copier.cleanup();
    EXPECT_TRUE(ReadFile(dst) == content);
    EXPECT_EQ(Entries(dir.Path()),
              (std::vector<std::string>{"cache copy.tar.gz", "package.tar.gz"}));
}

TEST(KXFileCopier, KeepsPermissionBits) {
    TempDir dir;
    WriteFile(dir / "script.sh", "#!/bin/sh\n");
    // Set explicitly, because the mode of a newly created file depends on the umask.
    ASSERT_EQ(::chmod((dir / "script.sh").c_str(), 0750), 0);
    KXFileCopier copier;
    ASSERT_NE(copier.copy((dir / "script.sh").c_str(), (dir / "copy.sh").c_str(), 0), 0);
    struct stat st;
    ASSERT_EQ(::stat((dir / "copy.sh").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with set-uid, set-gid
    // and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(KXFileCopier, FailuresLeaveDestinationAsItWas) {
    TempDir dir;
    WriteFile(dir / "old", "previous complete copy");
    WriteFile(dir / "src", "new");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    struct Case {
        std::string source;
        std::string destination;
    };
    const Case cases[] = {
        {dir / "absent", dir / "old"},     // missing source
        {dir / "sub", dir / "old"},        // a directory is no source
        {dir / "src", dir / "nodir/old"},  // destination folder missing
        {dir / "src", dir / "sub"},        // destination is a directory
        {"", dir / "old"},
    };
    // One copier goes through all the failures, so none of them may disturb the next call.
    KXFileCopier copier;
    for (const Case& c : cases) {
        EXPECT_EQ(copier.copy(c.source.c_str(), c.destination.c_str(), 0), 0) << c.source;
        copier.cleanup();
    }
    EXPECT_EQ(copier.copy(nullptr, (dir / "old").c_str(), 0), 0);
    EXPECT_EQ(copier.copy((dir / "src").c_str(), nullptr, 0), 0);
    EXPECT_EQ(ReadFile(dir / "old"), "previous complete copy");
    // Beyond the old content being intact, no temporary file may remain in the folder, nor in sub,
    // which was given as a destination.
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"old", "src", "sub"}));
    EXPECT_TRUE(Entries(dir / "sub").empty());
}

// The source is a pipe that the test feeds, so the stop lands while the copy is
// known to be running.
TEST(KXFileCopier, StopFromAnotherThreadEndsTheCopy) {
    TempDir dir;
    const std::string fifo = dir / "stick.fifo";
    const std::string dst = dir / "pkg.tar.gz";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(dst, "old");

    // The copy closes the pipe when it stops; the test's writes must see EPIPE, not die.
    struct sigaction ignore = {};
    struct sigaction saved = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved), 0);

    KXFileCopier copier;
    // Starts at a value other than the expected 0, and is read only after the join, so it needs no
    // lock.
    int result = -1;
    std::thread copyThread([&] { result = copier.copy(fifo.c_str(), dst.c_str(), 4096); });

    qel::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));  // waits for the copy
    ASSERT_TRUE(writer.Valid());
    const std::string block(4096, 'a');
    ASSERT_EQ(::write(writer.Get(), block.data(), block.size()), 4096);
    // The open above returned only once the copy had the pipe open, so this request reaches a
    // running copy and not an idle copier.
    copier.stopRequest();
    // Keep data coming so the copy returns from its read and sees the stop.
    for (int i = 0; i < 16; ++i) {
        // With SIGPIPE ignored, writing to a pipe without a reader returns -1 instead of ending
        // the test program.
        if (::write(writer.Get(), block.data(), block.size()) < 0) {
            break;  // the copy ended and closed the pipe
        }
    }
    // Closing the last writer also wakes a copy that is still waiting in read, so the join below
    // cannot hang on it.
    writer.Reset();
    copyThread.join();
    copier.cleanup();
    ::sigaction(SIGPIPE, &saved, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(dst), "old");
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"pkg.tar.gz", "stick.fifo"}));

    // The stop belonged to that copy only.
    WriteFile(dir / "next", "next package");
    // The same copier is used on purpose: a stop request that stayed set would make this copy
    // return 0.
    EXPECT_NE(copier.copy((dir / "next").c_str(), dst.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(dst), "next package");
}

TEST(KXFileCopier, StopWhileIdleIsDropped) {
    TempDir dir;
    WriteFile(dir / "src", "data");
    KXFileCopier copier;
    // No copy is running, so the request must not be remembered and end the one that follows.
    copier.stopRequest();
    EXPECT_NE(copier.copy((dir / "src").c_str(), (dir / "dst").c_str(), 0), 0);
    EXPECT_EQ(ReadFile(dir / "dst"), "data");
}

// Runs one copy in a child of this test program so that strace can watch it.
TEST(KXFileCopierTraced, DISABLED_CopyOnce) {
    // Disabled so that a normal run skips it. The tracing test starts it by name and passes the
    // two paths through the environment.
    const char* src = std::getenv("QEL_TEST_COPY_SRC");
    const char* dst = std::getenv("QEL_TEST_COPY_DST");
    ASSERT_TRUE(src != nullptr && dst != nullptr);
    KXFileCopier copier;
    ASSERT_NE(copier.copy(src, dst, 0), 0);
}

// Path of the running test program, or an empty string on failure. readlink adds no terminating
// zero, so the string is built from the returned length.
std::string SelfExe() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(KXFileCopier, FileIsOnTheDeviceBeforeItTakesTheName) {
    TempDir dir;
    const std::string src = dir / "src.bin";
    const std::string dst = dir / "dst.bin";
    const std::string trace = dir / "trace.txt";
    WriteFile(src, Pattern(100000, 5));
    ASSERT_EQ(::setenv("QEL_TEST_COPY_SRC", src.c_str(), 1), 0);
    ASSERT_EQ(::setenv("QEL_TEST_COPY_DST", dst.c_str(), 1), 0);
    // LeakSanitizer cannot run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Copied before the variable is changed, because setenv may invalidate the pointer that getenv
    // returned.
    std::string asanSaved = asan != nullptr ? asan : "";
    // Appended at the end so that it overrides an earlier detect_leaks while the other options
    // stay in force.
    ASSERT_EQ(::setenv("ASAN_OPTIONS", (asanSaved + ":detect_leaks=0").c_str(), 1), 0);
    // Starts this program again under strace, limited to the one disabled test. The -f option also
    // follows threads and children, and the calls are written to a file, apart from the test's
    // output.
    CommandOutcome run = Command_Run(
        {"strace", "-f", "-o", trace, "-e",
         "trace=openat,fsync,fdatasync,rename,renameat,renameat2", SelfExe(),
         "--gtest_also_run_disabled_tests", "--gtest_filter=KXFileCopierTraced.DISABLED_CopyOnce"},
        true);
    if (asan != nullptr) {
        ::setenv("ASAN_OPTIONS", asanSaved.c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
    ASSERT_TRUE(run.Succeeded()) << "strace run failed: " << run.output;
    EXPECT_EQ(ReadFile(dst), ReadFile(src));

    // Follow the descriptors: temporary file opened, synced, renamed onto dst, folder synced.
    std::istringstream lines(ReadFile(trace));
    // An open counts only with a number as its result, so failed ones are skipped. A sync must
    // have returned 0. The rename must go from a name with "kxcopy-" to the destination, and its
    // second group holds the temporary path.
    const std::regex openRe("openat\\(AT_FDCWD, \"([^\"]*)\".*\\) = ([0-9]+)");
    const std::regex syncRe("fsync\\(([0-9]+)\\) += 0");
    const std::regex renameRe("rename(at2?)?\\(.*\"([^\"]*kxcopy-[^\"]*)\".*\"" + dst + "\"");
    // Sync calls show only a descriptor number, so this remembers which path each number was last
    // opened for. A number used again is overwritten by the newer open.
    std::map<int, std::string> fdPath;
    // Moves forward one step at a time, so a call that comes too early does not count for a later
    // stage.
    enum { kOpenTemp, kSyncedTemp, kRenamed, kSyncedDir } stage = kOpenTemp;
    std::string tempPath;
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, openRe)) {
            fdPath[std::stoi(m[2])] = m[1];
            if (stage == kOpenTemp && m[1].str().find("/kxcopy-") != std::string::npos) {
                tempPath = m[1];
            }
        } else if (std::regex_search(line, m, syncRe)) {
            // A descriptor whose open was not seen yields an empty path, which matches neither the
            // temporary file nor the folder.
            const std::string& path = fdPath[std::stoi(m[1])];
            if (stage == kOpenTemp && !tempPath.empty() && path == tempPath) {
                stage = kSyncedTemp;
            } else if (stage == kRenamed && path == dir.Path()) {
                stage = kSyncedDir;
            }
        } else if (std::regex_search(line, m, renameRe)) {
            EXPECT_EQ(stage, kSyncedTemp) << "renamed before the data was synced: " << line;
            // The renamed file must be the very one that was synced, not just another one with a
            // similar name.
            if (stage == kSyncedTemp && m[2] == tempPath) {
                stage = kRenamed;
            }
        }
    }
    // The last stage needs the folder's sync after the rename, because the new name itself lives
    // in the folder. On failure the whole trace is printed.
    EXPECT_EQ(stage, kSyncedDir) << ReadFile(trace);
}

}  // namespace
