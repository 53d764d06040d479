// NAND write patrol: the plain thread "OVRAWritePatrol" copies the active
// application partition block by block onto the passive one within the
// monthly and lifetime budgets of the raw flash device, to spread its wear.
#pragma once

#include <atomic>
#include <cstdint>

// Set by StopWritePatrolThread and never cleared: the patrol runs at most
// until the first stop of the process.
extern std::atomic<uint8_t> g_CancelEnabled;

// Starts the detached patrol thread: 0 when it was created, 1 when not (also
// while a patrol thread still runs).
int StartWritePatrolThread();
// Sets the cancel flag and waits until the patrol thread has ended (its current
// transfer and accounting write complete); at once when none runs. Any number
// of threads may wait at the same time. Returns 0.
int StopWritePatrolThread();

// The thread body; its argument is not read.
void* copyPartitionThread(void* arg);
