// The file status of a path as the unit's operating system gives it. On the
// unit the process manager's folder "/proc" reports the free system memory as
// its size; Linux has no such folder size, so the platform gives that answer
// itself: the real free memory, or what the control file "proc_free_memory"
// says (a decimal byte count, or "fail" for a failing status call).
#pragma once

#include <sys/stat.h>

inline constexpr const char* kUnitProcFolder = "/proc";

// stat(2) with the unit's answer for "/proc": 0, or -1 with errno set.
int unit_stat(const char* path, struct stat* st);
