// Subscriptions between processes without a broker: each subscribed queue is
// an empty file "s-<queue>@<identity of the queue's socket: inode and creation
// time>" in the folder of the notification (runtime folder, "notify/<name as file
// name>/"). A publisher sends to every queue listed there; an entry whose socket
// is gone or was bound anew since (another identity) is stale and removed.
#pragma once

#include <string>
#include <vector>

#include "platform/qel_types.h"

namespace qel {

// Lists `queue` as a subscriber of `name`; the queue must exist.
eQelStatus AddSubscription(const std::string& name, const std::string& queue);

// Queues listed for `name` whose socket is still the one that subscribed
// (stale entries are removed).
std::vector<std::string> Subscribers(const std::string& name);

}  // namespace qel
