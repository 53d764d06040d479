/*
 * Gives tests scratch folders, whole-file reads and writes, and a way to run command-line tools
 * and collect their output. Run builds on the other helpers: it makes a TempDir for each call,
 * lets the child write its two output streams to files there and reads them back after the child
 * has ended. Setup failures in TempDir and WriteFile throw, while Run reports failure by its
 * return value.
 */
#include "tests/install/install_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace install_test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the pattern would point to the root folder.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/quarv_install_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string; callers that must tell the two apart
    // use FileExists.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int Run(const std::vector<std::string>& argv, std::string* out, std::string* err) {
    TempDir capture;
    const std::string out_path = capture / "out";
    const std::string err_path = capture / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 go to files, not pipes, so a child with much output cannot block on a
    // full pipe while the parent waits.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        // The cast only satisfies the posix_spawn signature. The pointers refer to argv's strings,
        // which outlive the call.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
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
        *out = ReadFile(out_path);
    }
    if (err != nullptr) {
        *err = ReadFile(err_path);
    }
    // A child ended by a signal has no exit status and gives -1, like one that could not be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Sha256sum(const std::string& path) {
    std::string out;
    if (Run({"sha256sum", path}, &out) != 0) {
        return std::string();
    }
    // The tool prints the digest, blanks and the name, so "ab12  file" is cut to "ab12".
    return out.substr(0, out.find(' '));
}

}  // namespace install_test
