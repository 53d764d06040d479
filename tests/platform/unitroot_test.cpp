// What every test sees inside its unit root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/settings.h"
#include "platform/unique_fd.h"
#include "tests/platform/command_support.h"
#include "tests/platform/unitroot_support.h"

namespace {

// Checks folders, notification FIFOs, the device image and the tools before any test has changed
// them.
TEST(UnitRoot, LayoutOfAFreshRoot) {
    QUARV_REQUIRE_UNITROOT();
    for (const char* dir :
         {"/fs/mp/", "/fs/rwdata/.Version/", "/fs/rwdata/.Pending/", "/fs/rwdata/.chksum/",
          "/fs/images/", "/fs/usb0/", "/fs/sd/MAP/", "/fs/Nuance/gracenotes/", "/pps/qnx/mount",
          "/run/qel", "/var/lib/qel/control", "/tmp"}) {
        struct stat st;
        EXPECT_TRUE(::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) << dir;
        // Existing isn't enough: the tests write below these folders, so the current user needs
        // write access.
        EXPECT_EQ(0, ::access(dir, W_OK)) << dir;
    }
    for (const char* fifo : {"/pps/qnx/mount/.all?delta,wait", "/dev/mcd/EJECTED"}) {
        struct stat st;
        EXPECT_TRUE(::stat(fifo, &st) == 0 && S_ISFIFO(st.st_mode)) << fifo;
    }
    struct stat st;
    ASSERT_EQ(0, ::stat("/dev/hd0", &st));
    // 0xE90000 sectors of 512 bytes are 7818182656 bytes, more than 32 bits hold, hence the long
    // long constant.
    EXPECT_EQ(0xE90000ll * 512, st.st_size);
    // st_blocks counts units of 512 bytes on Linux, so the image may occupy less than 512 KiB of
    // real disk despite its size.
    EXPECT_LT(st.st_blocks, 1024) << "sparse";
    EXPECT_EQ(0, ::access("/fs/mp/etc/system/config/lumogen3_sys.cfg", R_OK));
    EXPECT_EQ(0, ::access("/sbin/update_part", X_OK));
}

TEST(UnitRoot, PlatformSettingsPointIntoTheRoot) {
    QUARV_REQUIRE_UNITROOT();
    EXPECT_EQ("/run/qel", qel::RuntimeDir());
    EXPECT_EQ("/run/qel/unit.log", qel::LogFile());
}

// A blocking read-only open of a FIFO normally hangs until someone opens it for writing. That it
// returns here means a write end is already held open elsewhere, which also spares readers an end
// of file when a short-lived writer leaves.
TEST(UnitRoot, NotificationFifosOpenWithoutAWriterAndCarryRecords) {
    QUARV_REQUIRE_UNITROOT();
    // The reader opens as the watcher threads do: read-only, blocking.
    qel::UniqueFd reader(::open("/pps/qnx/mount/.all?delta,wait", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader.Valid());
    {
        // The inner scope closes this writer before the read, so the later check runs with the
        // test's own write end gone.
        qel::UniqueFd writer(::open("/pps/qnx/mount/.all?delta,wait", O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(writer.Valid());
        const std::string record = "@umass0\nmount::/fs/usb0\nfs::dos\n";
        ASSERT_EQ(static_cast<ssize_t>(record.size()),
                  ::write(writer.Get(), record.data(), record.size()));
    }
    char buf[1024];
    const ssize_t n = ::read(reader.Get(), buf, sizeof(buf));
    ASSERT_GT(n, 0);
    EXPECT_EQ("@umass0\nmount::/fs/usb0\nfs::dos\n", std::string(buf, static_cast<size_t>(n)));
    // The writer went away, yet the reader sees no end of file: nothing is ready.
    ASSERT_EQ(0, ::fcntl(reader.Get(), F_SETFL, O_NONBLOCK));
    errno = 0;
    // With no writer left, read would return 0. Failing with EAGAIN instead shows that another
    // write end is still open; O_NONBLOCK is set first because a blocking read would hang here.
    EXPECT_EQ(-1, ::read(reader.Get(), buf, sizeof(buf)));
    EXPECT_EQ(EAGAIN, errno);
}

}  // namespace
