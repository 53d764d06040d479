// The unit's allocator serves every thread of a program from one heap. The C
// library here would give each busy thread an arena of its own, whose touched
// pages stay with the process: a program of many threads that each allocate a
// little would carry the sum of them all.
#pragma once

namespace qel {

// Before the program's threads start: all of them allocate from one heap. False
// when the allocator could not be set so (the program runs on, only larger).
bool KeepOneHeap();

}  // namespace qel
