/*
 * Gives tests scratch folders, whole-file access, child processes and raw access to the unit's
 * flash device. Sha256sum, the Python checksums and the relayout all go through Run, which catches
 * the child's output in files of a TempDir. Run can therefore throw, as TempDir does when its
 * folder cannot be made. The store functions find their place from the end of the device, so the
 * device must have its full size before they are used.
 */
#include "tests/common/test_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace qel_test {

TempDir::TempDir() {
    std::string pattern = ::testing::TempDir() + "quarv_test_XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    // With an error code, remove_all reports a failed removal without throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string file = *this / name;
    WriteFile(file, bytes);
    return file;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closed before the check, because buffered bytes may reach the file only now and a full disk
    // would show only here.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int Run(const std::vector<std::string>& argv, std::string* out, std::string* err) {
    if (argv.empty()) {
        return -1;
    }
    // Must outlive the reads below, since its destructor deletes both files. With files instead of
    // pipes the child can write any amount to either stream without blocking on a reader.
    TempDir capture;
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself. A program that cannot be started may also
    // appear as a child with exit status 127.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    if (out != nullptr) {
        *out = ReadFile(outPath);
    }
    if (err != nullptr) {
        *err = ReadFile(errPath);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Sha256sum(const std::string& path) {
    std::string out;
    if (Run({"sha256sum", path}, &out) != 0) {
        return std::string();
    }
    return out.substr(0, out.find(' '));
}

namespace {

// The wide type keeps -1 apart from every 32-bit checksum, the largest being 4294967295. stoll
// stops at the newline Python prints, and throws if the output does not start with a number.
int64_t PythonNumber(const std::vector<std::string>& argv) {
    std::string out;
    if (Run(argv, &out) != 0 || out.empty()) {
        return -1;
    }
    return std::stoll(out);
}

}  // namespace

namespace {

constexpr const char* kFlashDevice = "/dev/hd0";
constexpr uint64_t kStoreBytes = 1024 * 1024;

// The device position of a store offset; -1 when the device is smaller than the store.
off_t StorePosition(int fd, uint64_t offset) {
    struct stat st;
    // st_size is the length of a regular file; a block device node reports 0 there and is refused.
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < kStoreBytes) {
        return -1;
    }
    // On a device of 7818182656 bytes the store begins at 7817134080, so offset 16 lies at
    // 7817134096.
    return static_cast<off_t>(static_cast<uint64_t>(st.st_size) - kStoreBytes + offset);
}

}  // namespace

bool RelayoutUnitRoot(std::string* err) {
    return Run({std::string(QUARV_BINARY_DIR) + "/unitroot/quarv-unitroot", "--relayout"}, nullptr,
               err) == 0;
}

namespace {

class RelayoutBeforeEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        std::string err;
        // A failed relayout is only printed; the test still runs.
        if (!RelayoutUnitRoot(&err)) {
            std::fprintf(stderr, "the unit root could not be laid out again: %s\n", err.c_str());
        }
    }
};

}  // namespace

// Append hands the listener to GoogleTest, which deletes it. Call this before RUN_ALL_TESTS.
void RelayoutUnitRootBeforeEachTest() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RelayoutBeforeEachTest);
}

bool RestoreUnitFlash() {
    constexpr off_t kUnitFlashBytes = off_t{0xE90000} * 512;
    const int fd = ::open(kFlashDevice, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // Cutting to 0 drops the old content; growing again then reads as zeros, without 7.8 GB being
    // written.
    const bool ok = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, kUnitFlashBytes) == 0;
    // close comes first in the condition so that the descriptor is released even when resizing
    // failed.
    return ::close(fd) == 0 && ok;
}

std::vector<uint8_t> ReadStoreBytes(uint64_t offset, size_t length) {
    const int fd = ::open(kFlashDevice, O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> out(length);
    const off_t at = fd >= 0 ? StorePosition(fd, offset) : -1;
    // A short read counts as a failure, so the caller gets all `length` bytes or none.
    const bool read =
        at >= 0 && ::pread(fd, out.data(), length, at) == static_cast<ssize_t>(length);
    if (fd >= 0) {
        ::close(fd);
    }
    return read ? out : std::vector<uint8_t>();
}

bool WriteStoreBytes(uint64_t offset, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(kFlashDevice, O_WRONLY | O_CLOEXEC);
    const off_t at = fd >= 0 ? StorePosition(fd, offset) : -1;
    const bool written = at >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), at) ==
                                        static_cast<ssize_t>(bytes.size());
    if (fd >= 0) {
        ::close(fd);
    }
    return written;
}

int64_t ComplementedCrc32OfFile(const std::string& path) {
    // crc32 takes the running value, so the pieces give the same result as one read. An empty file
    // has CRC 0 and prints 4294967295.
    static const char kScript[] =
        "import binascii, sys\n"
        "crc = 0\n"
        "with open(sys.argv[1], 'rb') as f:\n"
        "    for piece in iter(lambda: f.read(1 << 20), b''):\n"
        "        crc = binascii.crc32(piece, crc)\n"
        "print(crc ^ 0xFFFFFFFF)\n";
    return PythonNumber({"python3", "-c", kScript, path});
}

int64_t ComplementedCrc32OfBytes(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Two digits a byte, high half first: 0xA5 becomes "a5". The text travels as one argument, so
    // the system's argument limit bounds the input.
    for (uint8_t b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return PythonNumber({"python3", "-c",
                         "import sys, zlib; print(zlib.crc32(bytes.fromhex(sys.argv[1])) ^ "
                         "0xFFFFFFFF)",
                         hex});
}

}  // namespace qel_test
