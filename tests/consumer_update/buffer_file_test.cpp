/*
 * Checks that writeBufferToFile either replaces a file completely or leaves it alone, and who owns
 * the buffer afterwards. A refused length leaves the buffer with the caller, while a failed write
 * has already released it, though both return -2. Other tests feed Base64 results straight into
 * the writer and cut a write short in a child process. Every test has its own folder, so listing
 * it reveals any leftover temporary file.
 */
#include "consumer_update/buffer_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "codec_support.h"
#include "consumer_update/base64_util.h"
#include "platform/kxlog.h"

namespace {

using codec_test::ListDir;
using codec_test::Pattern;
using codec_test::ReadFile;

HeapBuffer BufferOf(const std::vector<uint8_t>& bytes) {
    HeapBuffer b = HeapBuffer::Allocate(bytes.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!bytes.empty()) {
        std::memcpy(b.data(), bytes.data(), bytes.size());
    }
    return b;
}

class BufferFile : public testing::Test {
  protected:
    codec_test::ScratchDir dir_;
    // Initialized from dir_, which must stay declared above it.
    std::string path_ = dir_.File("decoded");
};

TEST_F(BufferFile, ReplacesTheWholeContentAndReleasesTheBuffer) {
    // Longer than the new content, so writing over it without cutting the file would leave a
    // visible tail.
    const std::vector<uint8_t> old = Pattern(5000, 1);
    codec_test::WriteFile(path_, old.data(), old.size());
    const std::vector<uint8_t> data = Pattern(100, 2);
    HeapBuffer b = BufferOf(data);
    EXPECT_EQ(writeBufferToFile(std::move(b), 60, path_.c_str()), 0);
    // std::move by itself moves nothing, so looking at b here tells whether the function really
    // took the buffer.
    EXPECT_TRUE(b.empty()) << "the buffer was taken and released";
    EXPECT_TRUE(ReadFile(path_) == std::vector<uint8_t>(data.begin(), data.begin() + 60));
    EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"decoded"}) << "no temporary left";
}

TEST_F(BufferFile, RefusedArgumentsKeepTheBuffer) {
    qel::LogCapture log;
    HeapBuffer b = BufferOf(Pattern(10, 0));
    EXPECT_EQ(writeBufferToFile(std::move(b), 0, path_.c_str()), -2);
    EXPECT_FALSE(b.empty());
    // The same buffer can be offered again because the refusal before left it filled.
    EXPECT_EQ(writeBufferToFile(std::move(b), -3, path_.c_str()), -2);
    EXPECT_EQ(writeBufferToFile(std::move(b), 11, path_.c_str()), -2)
        << "never more than the buffer holds";
    EXPECT_FALSE(b.empty());
    EXPECT_EQ(b.size(), 10u);
    EXPECT_EQ(writeBufferToFile(HeapBuffer(), 10, path_.c_str()), -2);
    EXPECT_TRUE(log.Contains("Buffer is NULL"));
    EXPECT_TRUE(ListDir(dir_.path()).empty()) << "no file was written";
}

TEST_F(BufferFile, UnwritablePathFailsAndReleases) {
    qel::LogCapture log;
    HeapBuffer b = BufferOf(Pattern(10, 0));
    const std::string missing = dir_.File("no/such/dir/file");
    // The length is valid, so the call gets past the argument checks and fails on the missing
    // folders, after taking the buffer.
    EXPECT_EQ(writeBufferToFile(std::move(b), 10, missing.c_str()), -2);
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(log.Contains("Writing File = FAILED"));
    HeapBuffer c = BufferOf(Pattern(10, 0));
    EXPECT_EQ(writeBufferToFile(std::move(c), 10, nullptr), -2);
}

TEST_F(BufferFile, ChainFromBase64NeedsNoCheckInBetween) {
    const std::vector<uint8_t> data = Pattern(300, 4);
    uint32_t len = 0;
    HeapBuffer text = Base64Encoding(data.data(), 300, &len);
    EXPECT_EQ(writeBufferToFile(std::move(text), static_cast<int>(len), path_.c_str()), 0);
    const std::vector<uint8_t> written = ReadFile(path_);
    // 300 bytes are 100 groups of three, giving 400 characters.
    EXPECT_EQ(written.size(), 400u) << "the text without its terminator";

    // A refused encoding does not write the length, so the 400 from before would otherwise remain.
    // The writer then gets an empty buffer with length 0.
    len = 0;
    HeapBuffer refused = Base64Encoding(nullptr, 300, &len);
    EXPECT_EQ(writeBufferToFile(std::move(refused), static_cast<int>(len), path_.c_str()), -2);
    EXPECT_EQ(ReadFile(path_).size(), 400u) << "a refused encoding leaves the file as it was";

    uint32_t n = 0;
    // The bytes read back have no terminator; the decoder relies on the 400 passed to it.
    HeapBuffer bytes = Base64Decoding(reinterpret_cast<const char*>(written.data()), 400, &n);
    EXPECT_EQ(writeBufferToFile(std::move(bytes), static_cast<int>(n), path_.c_str()), 0);
    EXPECT_TRUE(ReadFile(path_) == data);

    n = 7;
    HeapBuffer nothing = Base64Decoding("!!!!", 4, &n);
    EXPECT_EQ(writeBufferToFile(std::move(nothing), static_cast<int>(n), path_.c_str()), -2);
    EXPECT_TRUE(ReadFile(path_) == data);
}

// A write cut short (here by the file-size limit) leaves the old file whole.
TEST_F(BufferFile, ShortWriteLeavesTheOldContent) {
    const std::vector<uint8_t> old = Pattern(100, 9);
    codec_test::WriteFile(path_, old.data(), old.size());
    // The file-size limit and the ignored signal stay in the child; lowering the hard limit here
    // would hamper later tests.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ kills the process at the limit. When it is ignored, write fails with
        // EFBIG instead and the function can return its error.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // 100000 bytes cannot fit under the limit of 4096. The result goes to the parent as the
        // exit status, because a failed expectation in the child would not reach it, and _exit
        // skips the fixture's destructor, leaving the folder for the checks below.
        const int rc = writeBufferToFile(BufferOf(Pattern(100000, 3)), 100000, path_.c_str());
        ::_exit(rc == -2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the short write is reported as a failure";
    EXPECT_TRUE(ReadFile(path_) == old);
    EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"decoded"})
        << "the partial temporary file is removed";
}

}  // namespace
