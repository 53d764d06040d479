/*
 * Spawns a child program with its standard output redirected into a pipe and hands that output
 * back line by line under a deadline. A failed start leaves pid_ and out_ at -1, and the other
 * methods take that as their sign to do nothing. ReadLine collects bytes in pending_ and cuts
 * lines from there, so output written before a kill can still be read after Wait. Once Wait has
 * collected the child, reaped_ keeps Kill and the destructor from signalling a pid that the system
 * may have reused.
 */
#include "tests/platform/peer_process_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace qeltest {

std::string PlatformPeerPath() {
    return std::string(QUARV_BINARY_DIR) + "/tools/platformpeer/quarv_platformpeer";
}

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return;
    }
    pid_ = pid;
    out_ = fds[0];
}

PeerProcess::~PeerProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    if (out_ >= 0) {
        ::close(out_);
    }
}

bool PeerProcess::ReadLine(std::string* line, int timeoutMs) {
    // One deadline covers the whole call, so fragments that arrive without a newline do not extend
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            *line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        // Reached only when pending_ holds no newline: an unfinished last line is not returned,
        // which spares callers a number cut short by a kill.
        if (eof_ || out_ < 0) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd pfd = {out_, POLLIN, 0};
        const int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (n <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t got = ::read(out_, buf, sizeof(buf));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes means that no write end is open any longer; this is why the constructor
        // closes the parent's copy.
        if (got <= 0) {
            eof_ = true;
        } else {
            pending_.append(buf, static_cast<size_t>(got));
        }
    }
}

std::vector<std::string> PeerProcess::RestOfOutput() {
    std::vector<std::string> lines;
    std::string line;
    // Each call gets its own default timeout, so a long silence ends the loop too.
    while (ReadLine(&line)) {
        lines.push_back(line);
    }
    return lines;
}

void PeerProcess::Kill(int signal) {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, signal);
    }
}

int PeerProcess::Wait() {
    if (pid_ <= 0 || reaped_) {
        return -1;
    }
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    if (r != pid_ || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace qeltest
