// Stores a heap buffer in a file, whole or not at all.
#pragma once

#include "consumer_update/heap_buffer.h"

// Writes the first length bytes of buffer to path through a temporary file in the
// same directory that is synced and renamed over path, so a reader or a power cut
// sees the old content or the new, never a part. Returns 0 or -2. The buffer is
// released, except when the arguments are refused (empty buffer, length below 1
// or beyond the buffer): then the caller keeps it.
int writeBufferToFile(HeapBuffer&& buffer, int length, const char* path);
