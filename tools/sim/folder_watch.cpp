/*
 * Runs one thread that sleeps in poll until the kernel has inotify events or the destructor writes
 * to an eventfd. Add registers a folder and its callback under the mutex; the thread looks the
 * callback up there by watch descriptor and calls it with no lock held.
 */
#include "tools/sim/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quarv_sim {

FolderWatch::FolderWatch()
    : inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), wake_(::eventfd(0, EFD_CLOEXEC)) {
    if (inotify_.Valid() && wake_.Valid()) {
        thread_ = std::thread([this] { Run(); });
    }
}

FolderWatch::~FolderWatch() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        if (::write(wake_.Get(), &one, sizeof(one)) == static_cast<ssize_t>(sizeof(one))) {
            thread_.join();
        } else {
            thread_.detach();  // cannot happen for an eventfd; never block the end
        }
    }
}

bool FolderWatch::Add(const std::string& dir, uint32_t mask, Fn fn) {
    if (!thread_.joinable() || !fn) {
        return false;
    }
    // Held over both steps: if an event arrives before the map has its entry, Run waits for the
    // lock instead of finding nothing.
    std::lock_guard<std::mutex> lock(mutex_);
    const int wd = ::inotify_add_watch(inotify_.Get(), dir.c_str(), mask | IN_ONLYDIR);
    if (wd < 0) {
        return false;
    }
    watches_[wd] = {dir, std::move(fn)};
    return true;
}

void FolderWatch::Run() {
    std::vector<char> buf(64 * 1024);
    for (;;) {
        pollfd fds[2] = {{inotify_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the events, so once the destructor has written, events still unread are
        // dropped.
        if (fds[1].revents != 0) {
            return;
        }
        const ssize_t n = ::read(inotify_.Get(), buf.data(), buf.size());
        if (n <= 0) {
            continue;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event ev;
            std::memcpy(&ev, buf.data() + at, sizeof(ev));
            const char* name = buf.data() + at + sizeof(inotify_event);
            // Records vary in length: a 16-byte header with len 16 puts the next one 32 bytes on.
            // Advancing here lets each continue below move to the next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev.len);
            if (ev.len == 0 || at > n) {
                continue;
            }
            // Copied out so that the callback runs unlocked and may itself call Add.
            std::pair<std::string, Fn> watch;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = watches_.find(ev.wd);
                if (it == watches_.end()) {
                    continue;
                }
                watch = it->second;
            }
            watch.second(watch.first, std::string(name, strnlen(name, ev.len)), ev.mask);
        }
    }
}

}  // namespace quarv_sim
