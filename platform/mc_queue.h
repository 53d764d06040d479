// Named message queues between threads and processes. A message is a command
// id, the sender's source name and a copied payload of at most kQelMaxPayload
// bytes. A queue exists while its receiver is open; sending to a queue that
// does not exist fails at once.
#pragma once

#include <cstdint>

#include "platform/qel_types.h"

struct McQueue;
typedef McQueue* McHandle;

// Sender on an existing queue; null when no receiver holds that name.
McHandle McOpenSender(const char* queueName);
// Queues `length` bytes of `data` (null allowed when length is 0) as `command`
// from `source`. 0 only when the message is in the receiver's queue. Several
// threads may send through one handle at once.
eQelStatus McSend(McHandle sender, const char* source, uint32_t command, uint32_t length,
                  const void* data);
// Name of the queue the handle was opened on ("" for a null handle).
const char* McGetQueueName(McHandle handle);
// Closes a sender or a receiver (a receiver's queue ceases to exist).
eQelStatus McClose(McHandle handle);

// Receiver that owns the queue `queueName` (for plain threads without a dispatcher).
McHandle McOpenReceiver(const char* queueName);
// Waits for the next message: copies the source name into `source` (at least
// kQelMaxNameLength + 1 bytes), the command into *command and up to
// `bufferSize` payload bytes into `buffer`. The whole payload stays readable
// through McGetLength and McGetData until the next receive.
eQelStatus McReceive(McHandle receiver, char* source, uint32_t* command, uint32_t bufferSize,
                     void* buffer);
uint32_t McGetLength(McHandle receiver);
// Copies up to `bufferSize` bytes of the last received payload.
eQelStatus McGetData(McHandle receiver, void* buffer, uint32_t bufferSize);
