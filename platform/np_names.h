// Notification names as file names, and the lock that orders the writers and
// readers of one notification across threads and processes.
#pragma once

#include <string>

#include "platform/qel_types.h"
#include "platform/unique_fd.h"

namespace qel {

// QEL_STATUS_SUCCESS when `name` can name a notification: 1 to 127 characters
// whose file name (below) fits a folder entry.
eQelStatus CheckNotificationName(const char* name);

// The name as one file name: letters, digits, '_' and '-' stay, every other
// byte becomes %XX, so no name can reach outside its folder.
std::string NotificationFileName(const std::string& name);

// Folder of the notification's subscriptions in the runtime folder.
std::string NotificationDir(const std::string& name);

// Makes `dir` and its missing parents; false when it cannot be made.
bool MakeDirs(const std::string& dir);

// Exclusive lock of one notification for as long as the object lives
// (publication with its store and fan-out, a subscription with its late
// delivery).
class NotificationLock {
  public:
    explicit NotificationLock(const std::string& name);
    bool Held() const { return fd_.Valid(); }

  private:
    UniqueFd fd_;
};

}  // namespace qel
