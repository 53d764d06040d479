// Queues the platform serves inside every process instead of through a
// socket: a sender opened on such a name always exists, and a send runs the
// service's handler on the sender's thread before McSend returns.
#pragma once

#include <cstdint>

#include "platform/qel_types.h"

namespace qel {

typedef eQelStatus (*LocalQueueFn)(const char* source, uint32_t command, uint32_t length,
                                   const void* data);

// The handler serving `name` in this process; null for an ordinary queue.
LocalQueueFn FindLocalQueue(const char* name);

}  // namespace qel
