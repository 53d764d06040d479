// Runners of the unit's command-line tools and the two readers of query commands.
// Both runners wait for the command and then flush the file systems twice,
// whatever the command gave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs a command line through the shell. Only for text made of the system's own
// fixed names (wildcards are expanded by the shell); never for outside values.
// 0 when the command exited with status 0, else -2.
int OVRA_ExecuteShellCommand(const char* command);
// Runs argv[0] (found on the command search path) with argv[1..] without a shell;
// each element reaches the program whole. 0 when it exited with status 0, else -2.
int OVRA_ExecuteQNXCommand(const std::vector<std::string>& argv);
// The same as OVRA_ExecuteQNXCommand, for callers that hold a program and its arguments.
int OVRA_ExecuteShellCommand(const std::vector<std::string>& argv);

// The output of the date tool run through a pipe with `format` (one of the
// system's own, as "+%F"); false when the pipe can't be opened.
bool OVRA_ReadDateCommand(const char* format, std::string* out);
// Today's date as the date tool prints it for "%F" ("YYYY-MM-DD" and its line end);
// empty when the tool cannot be run.
std::string OVRA_GetSystemDate();
// The same without its line end, as documents carry it; `whenNone` when the
// tool gives nothing.
inline std::string OVRA_GetSystemDateText(const char* whenNone) {
    std::string date = OVRA_GetSystemDate();
    if (!date.empty()) {
        date.pop_back();
    }
    return date.empty() ? std::string(whenNone) : date;
}
// Bytes available on the file system holding path (the disk-free tool's available
// 1-KiB blocks times 1024); 0 when the tool cannot run or reports nothing.
uint64_t OVRA_CheckFreeSpace(const char* path);
