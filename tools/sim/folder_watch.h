// Entries appearing in folders, as the kernel reports them (inotify), told to
// a callback on one thread of the watch's own. The simulator sees through it
// what the unit does to shared folders without a message: subscriptions it
// makes, records it stores.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace quarv_sim {

class FolderWatch {
  public:
    // The folder, the name of the entry within it and the event (IN_CREATE, ...).
    using Fn =
        std::function<void(const std::string& folder, const std::string& entry, uint32_t mask)>;

    FolderWatch();
    ~FolderWatch();  // stops the thread
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Calls `fn` for every later event of `mask` (IN_CREATE, IN_MOVED_TO, ...)
    // in the existing folder `dir`; false when it cannot be watched. Callable
    // while the watch runs; one callback per folder, a later one replaces it.
    bool Add(const std::string& dir, uint32_t mask, Fn fn);

  private:
    void Run();

    qel::UniqueFd inotify_;
    qel::UniqueFd wake_;  // eventfd that ends the thread
    std::mutex mutex_;
    std::map<int, std::pair<std::string, Fn>> watches_;  // by watch descriptor
    std::thread thread_;
};

}  // namespace quarv_sim
