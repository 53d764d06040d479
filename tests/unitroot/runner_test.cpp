// The unit-root runner itself, run from the host.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string kRunner = std::string(QUARV_BINARY_DIR) + "/unitroot/quarv-unitroot";

// Runs a shell command line made of fixed text and folders this test created.
int Shell(const std::string& command, std::string* out = nullptr) {
    // popen captures standard output alone; commands expected to complain send their error output
    // to /dev/null themselves.
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    std::string text;
    char buf[4096];
    size_t n;
    // Reads to the end before pclose, since a command still writing would otherwise hit a closed
    // pipe and die by a signal.
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) {
        text.append(buf, n);
    }
    const int status = ::pclose(p);
    if (out != nullptr) {
        *out = text;
    }
    // A command ended by a signal gives -1, the same as a failed popen, so it can't match any exit
    // code from 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Looks at the entry itself without following a link, so a dangling link counts too.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives each test a folder of its own on the host and a ready command prefix that starts the
// runner with its temporary files in that folder.
class RunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/runner-testXXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(dir));
        dir_ = dir;
        // mkdtemp creates the folder for its owner alone. Opening it up lets the run as another
        // user, in the last test, create its root here.
        ASSERT_EQ(0, ::chmod(dir_.c_str(), 0777));
        // Temporary roots go here, so the test sees that they are removed.
        prefix_ = "env TMPDIR=" + dir_ + " " + kRunner + " ";
    }
    void TearDown() override { Shell("rm -rf " + dir_); }

    std::string dir_;
    // Ends in a blank: tests append runner options first and then the command to run inside the
    // root.
    std::string prefix_;
};

// The first run leaves a file behind in its root. The second finds the same folder empty, and the
// host's folder is empty after both.
TEST_F(RunnerTest, EveryRunGetsAFreshRootThatIsRemovedAfterwards) {
    std::string out;
    ASSERT_EQ(0, Shell(prefix_ + "sh -c 'echo x > /fs/images/left; ls -A /fs/images'", &out));
    EXPECT_EQ("left\n", out);
    ASSERT_EQ(0, Shell(prefix_ + "ls -A /fs/images /var/lib/qel/control /run/qel", &out));
    // ls sorts the folders it is given and prints a heading for each, so /run/qel comes before
    // /var/lib/qel/control although it was named last.
    EXPECT_EQ("/fs/images:\n\n/run/qel:\n\n/var/lib/qel/control:\n", out);
    ASSERT_EQ(0, Shell("ls -A " + dir_, &out));
    EXPECT_EQ("", out) << "no scratch folder is left behind";
}

// Two runs share one root through --keep. The second must find the file in /fs/rwdata, the log,
// the file in /tmp and the state file present after the boot command, as a restarted process
// would.
TEST_F(RunnerTest, KeepShowsARestartedProcessWhatTheLastOneLeft) {
    const std::string root = dir_ + "/root";
    ASSERT_EQ(0, Shell(prefix_ + "--keep " + root +
                       " sh -c 'echo 1 > /fs/rwdata/progress && echo log >> /run/qel/unit.log &&"
                       " echo tmp > /tmp/t && quarv-mmc boot >/dev/null'"));
    EXPECT_TRUE(Exists(root + "/fs/rwdata/progress"));
    std::string out;
    ASSERT_EQ(0, Shell(prefix_ + "--keep " + root +
                           " sh -c 'cat /fs/rwdata/progress /run/qel/unit.log /tmp/t;"
                           " test -f /var/lib/qel/mmcfg.state && echo state'",
                       &out));
    EXPECT_EQ("1\nlog\ntmp\nstate\n", out);
}

// Unlike --keep, --scratch empties an existing unit root before each run, but it also leaves the
// root in place at the end, where the host can look into it.
TEST_F(RunnerTest, ScratchLaysOutAFreshRootWhereAsked) {
    const std::string root = dir_ + "/root";
    ASSERT_EQ(0, Shell(prefix_ + "--scratch " + root + " touch /fs/images/old"));
    EXPECT_TRUE(Exists(root + "/fs/images/old")) << "the scratch stays for inspection";
    ASSERT_EQ(0, Shell(prefix_ + "--scratch " + root + " true"));
    EXPECT_FALSE(Exists(root + "/fs/images/old")) << "a second run starts afresh";
    EXPECT_TRUE(Exists(root + "/dev/hd0"));
}

// A folder with foreign content must be refused by both options and keep its file, as --scratch
// would otherwise wipe it. Status 125 marks the runner's own refusals, here also for an unknown
// option.
TEST_F(RunnerTest, RefusesFoldersThatAreNotUnitRoots) {
    const std::string other = dir_ + "/other";
    ASSERT_EQ(0, Shell("mkdir " + other + " && echo keep > " + other + "/file"));
    EXPECT_EQ(125, Shell(prefix_ + "--scratch " + other + " true 2>/dev/null"));
    EXPECT_EQ(125, Shell(prefix_ + "--keep " + other + " true 2>/dev/null"));
    EXPECT_TRUE(Exists(other + "/file"));
    EXPECT_EQ(125, Shell(prefix_ + "--bogus true 2>/dev/null"));
}

// The status of the command comes through unchanged, and the runner stops reading options at the
// first word that is none.
TEST_F(RunnerTest, PassesTheCommandsExitStatusAndArguments) {
    EXPECT_EQ(7, Shell(prefix_ + "sh -c 'exit 7'"));
    std::string out;
    // printf repeats its format for each argument, so "a b|--keep|" proves both that the blank
    // survived and that --keep reached the command.
    ASSERT_EQ(0, Shell(prefix_ + "printf '%s|' 'a b' --keep", &out));
    EXPECT_EQ("a b|--keep|", out) << "options after the command belong to it";
    EXPECT_NE(0, Shell(prefix_ + "/no/such/program 2>/dev/null"));
}

// Notes which unit paths the host has, lets a command write to them inside a root, then compares.
// Comparing with the earlier state lets the test pass on a host that already has some of them,
// apart from /fs.
TEST_F(RunnerTest, HostUnitPathsStayUntouched) {
    const char* const paths[] = {
        "/fs",          "/pps",    "/dev/hd0", "/dev/mcd", "/sbin/update_part", "/sbin/update_boot",
        "/var/lib/qel", "/run/qel"};
    bool before[sizeof(paths) / sizeof(paths[0])];
    for (size_t i = 0; i < sizeof(paths) / sizeof(paths[0]); ++i) {
        before[i] = Exists(paths[i]);
    }
    ASSERT_FALSE(before[0]) << "this host has a /fs of its own; the check can't tell";
    // update_part gets /dev/null as its archive and may fail; the closing "true" makes the shell's
    // status 0 whatever the steps before it returned.
    ASSERT_EQ(
        0, Shell(prefix_ + "sh -c 'echo x > /fs/mp/new && echo x > /pps/new && echo x > /dev/new &&"
                           " echo x > /sbin/new && /sbin/update_part /dev/hd0t178 /dev/null;"
                           " mkdir -p /var/lib/qel/x /run/qel/x; true'"));
    for (size_t i = 0; i < sizeof(paths) / sizeof(paths[0]); ++i) {
        EXPECT_EQ(before[i], Exists(paths[i])) << paths[i];
    }
    EXPECT_FALSE(Exists("/dev/new"));
    EXPECT_FALSE(Exists("/sbin/new"));
}

// Two roots bind the same port at the same time, which works only if each has its own loopback
// network.
TEST_F(RunnerTest, EveryRootHasAPrivateLoopbackOfItsOwn) {
    const std::string probe = "/usr/bin/python3 " + std::string(QUARV_SOURCE_DIR) +
                              "/tests/unitroot/loopback_probe.py 18080 ";
    // The first root holds the port while the second binds the same one.
    FILE* first = ::popen((prefix_ + probe + "3").c_str(), "r");
    ASSERT_NE(nullptr, first);
    char line[64] = {};
    // Waiting for this first line proves the port is taken in the first root before the second one
    // starts. Without it the two runs might not overlap.
    ASSERT_NE(nullptr, std::fgets(line, sizeof(line), first));
    EXPECT_STREQ("bound\n", line);
    std::string out;
    EXPECT_EQ(0, Shell(prefix_ + probe + "0", &out));
    EXPECT_EQ("bound\nown loopback\n", out);
    ASSERT_NE(nullptr, std::fgets(line, sizeof(line), first));
    EXPECT_STREQ("own loopback\n", line);
    // Collects the first probe only after its last line has been read, then checks that it ended
    // well.
    const int status = ::pclose(first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The hook from the folder runs first and the --setup command second, each adding a line to one
// file. Were they run again in the kept root, the second output would hold four lines instead of
// two.
TEST_F(RunnerTest, SetupHooksRunOnceInAFreshRoot) {
    const std::string hooks = dir_ + "/setup.d";
    // The doubled backslash leaves the \n for printf to expand, so the hook file gets real line
    // breaks.
    ASSERT_EQ(0, Shell("mkdir " + hooks +
                       " && printf '#!/bin/sh\\necho hook >> "
                       "/fs/mp/usr/share/ca.pem\\n' > " +
                       hooks + "/10-ca && chmod +x " + hooks + "/10-ca"));
    const std::string root = dir_ + "/root";
    // The assignment stands before the whole command, so the shell puts it into the environment
    // that env and the runner inherit.
    const std::string run = "QUARV_UNITROOT_SETUP_DIR=" + hooks + " " + prefix_ + "--keep " + root +
                            " --setup 'echo cli >> /fs/mp/usr/share/ca.pem' ";
    std::string out;
    ASSERT_EQ(0, Shell(run + "cat /fs/mp/usr/share/ca.pem", &out));
    EXPECT_EQ("hook\ncli\n", out);
    ASSERT_EQ(0, Shell(run + "cat /fs/mp/usr/share/ca.pem", &out));
    EXPECT_EQ("hook\ncli\n", out) << "a kept root is set up only once";
    // A failing setup command is reported with the runner's own status.
    EXPECT_EQ(125, Shell(prefix_ + "--setup false true 2>/dev/null"));
}

// Shows that the runner needs no root rights. If the test isn't root already, it runs the command
// directly; otherwise it switches to the user "nobody" first.
TEST_F(RunnerTest, WorksForAnOrdinaryUser) {
    if (::geteuid() != 0) {
        std::string out;
        ASSERT_EQ(0, Shell(prefix_ + "sh -c 'touch /fs/images/x && id -u'", &out));
        // The user id inside the root must equal the one outside, so files written there belong to
        // the caller.
        EXPECT_EQ(std::to_string(::getuid()) + "\n", out);
        return;
    }
    const struct passwd* nobody = ::getpwnam("nobody");
    // The order matters: the null check comes before the ids are read, and the last test asks
    // whether that user can execute the runner at all.
    if (nobody == nullptr || Shell("command -v setpriv >/dev/null") != 0 ||
        Shell("setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid=" +
              std::to_string(nobody->pw_gid) + " --clear-groups test -x " + kRunner) != 0) {
        GTEST_SKIP() << "no ordinary user who can reach the build";
    }
    std::string out;
    // --clear-groups drops root's supplementary groups, which would otherwise still grant access
    // an ordinary user lacks.
    ASSERT_EQ(0, Shell("setpriv --reuid=" + std::to_string(nobody->pw_uid) +
                           " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups " +
                           prefix_ + "sh -c 'echo ok > /fs/images/x && cat /fs/images/x && id -u'",
                       &out));
    EXPECT_EQ("ok\n" + std::to_string(nobody->pw_uid) + "\n", out);
}

}  // namespace
