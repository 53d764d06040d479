// "OVRA Background thread": the plain thread that does all partition-checksum
// work, one request at a time, on its queue "OvraBGWorkerThread".
#pragma once

#include <cstdint>

// The worker's receiving queue, opened by whoever starts the thread so that
// requests sent right after the start find it; null when it can't be opened.
void* OVRA_OpenBackgroundWorkerQueue();

// The thread body: receives OVRA_PARTITION_CHECKSUM_REQ and answers
// OVRA_PARTITION_CHECKSUM_RESP to "USBUPDT_MID"; never returns. `arg` is the
// queue from OVRA_OpenBackgroundWorkerQueue, or null: the thread then opens it
// itself, and while it can't be had waits longer and longer (up to a second)
// before it tries again.
void* OVRA_background_worker(void* arg);

// The pause before retry `attempt` (from 0) after a failed open or receive, in
// milliseconds before the platform's time scale.
uint32_t OVRA_BackgroundWorkerBackoffMs(uint32_t attempt);
