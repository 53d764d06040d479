/*
 * Supplies the codec tests with repeatable bytes, whole-file access, a scratch folder and a way to
 * run programs. Pattern and KeyFor depend on their arguments alone, so expected data can be
 * rebuilt anywhere. File errors throw, whereas RunProgram reports through its return value.
 * ScratchDir's destructor deletes its tree through RemoveTree, which walks it with ListDir.
 */
#include "codec_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace codec_test {

std::vector<uint8_t> Pattern(size_t size, int seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) {
        // With seed 0 the bytes start 0, 167, 83 (334 - 251). The sequence repeats after 251
        // bytes, so it does not line up with power-of-two blocks.
        v[i] = static_cast<uint8_t>((i * 167 + static_cast<size_t>(seed)) % 251);
    }
    return v;
}

std::vector<uint8_t> KeyFor(int index) {
    std::vector<uint8_t> k(16);
    for (int i = 0; i < 16; ++i) {
        // The cast keeps the low eight bits. For index 0, byte 1 is 0x5A ^ 0x0B = 0x51.
        k[i] = static_cast<uint8_t>(0x5A ^ (index * 37 + i * 11));
    }
    return k;
}

bool SameBytes(const void* a, const void* b, size_t size) {
    return size == 0 || std::memcmp(a, b, size) == 0;
}

std::string Hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 0xF]);
    }
    return s;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        // A folder that cannot be opened lists as empty instead of throwing, which RemoveTree
        // needs because it runs from a destructor.
        return names;
    }
    while (struct dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    ::closedir(d);
    return names;
}

namespace {

void RemoveTree(const std::string& path) {
    for (const std::string& n : ListDir(path)) {
        const std::string child = path + "/" + n;
        // unlink refuses a directory, so a failure is taken to mean one and leads to the
        // recursion. A symbolic link is itself unlinked, so the walk does not follow it out of the
        // tree.
        if (::unlink(child.c_str()) != 0) {
            RemoveTree(child);
        }
    }
    ::rmdir(path.c_str());
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quarv_codec_XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    RemoveTree(path_);
}

int RunProgram(const std::vector<std::string>& argv, const std::string& out_path) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        // The pointers refer to the caller's strings, which outlive the exec; execv does not
        // modify them.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    // The child leaves by _exit, so stdio buffers copied by fork are not flushed twice. Status 126
    // means the redirection failed and 127 that execv did; the caller sees both as ordinary exit
    // statuses.
    if (pid == 0) {
        if (!out_path.empty()) {
            const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
                ::_exit(126);
            }
            ::close(fd);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace codec_test
