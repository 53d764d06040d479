// File and directory functions that every thread uses instead of calling the
// operating system directly. Each logs its outcome, flushes the file systems after
// a change that succeeded and returns 0 for success, -2 for failure (unless noted).
// They keep no state and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

int OVRA_RemoveFile(const char* path);  // a file or an empty directory
int OVRA_Unlink(const char* path);
int OVRA_Chmod(const char* path, uint32_t mode);
int OVRA_RenameFile(const char* from, const char* to);  // within one file system

// 0 when path is a directory.
int OVRA_IsDirPresent(const char* path);
// The same test, for package and extraction directories.
int OVRA_ValidatePkgDir(const char* path);
// 0 when path exists (any type).
int OVRA_IsFilePresent(const char* path);
// Size in bytes; 0 for a null path and for a file that cannot be examined.
uint64_t OVRA_GetFileSize(const char* path);

// Creates the last component of path unless a directory of that name exists;
// mode goes through the process's file-creation mask.
int OVRA_CreateDir(const char* path, uint32_t mode);
// Copies a file with the block copier; the copy is on the device before 0 is returned.
int OVRA_CopyFile(const char* source, const char* destination);
// Removes a file or a whole tree; -2 also when path does not exist.
int OVRA_Remove_Files(const char* path);
// Like OVRA_Remove_Files for a single entry that is no directory (unlink): for
// paths built from values read out of files.
int OVRA_Remove_SingleFile(const char* path);
// Removes a directory and everything under it.
int OVRA_RemoveDirectory(const char* path);
// Empties a directory and keeps it (entries of its own whose names begin with "."
// stay, except in paths holding "mp", which go through the framework's emptier).
int OVRA_ClearDir(const char* path);
// Removes every path the shell-style pattern matches; no match is success.
int OVRA_Delete_Files_With_Pattern(const char* pattern);
// The paths the shell-style pattern matches, in name order (none is success);
// false when the pattern can't be expanded. Changes nothing.
bool OVRA_PathsMatching(const char* pattern, std::vector<std::string>& paths);
// First entry of dir (which ends in "/") whose name ends in part (any entry when
// part is empty); out = dir + name. -2 when none or dir cannot be read.
int GetFileWithExtension(const std::string& dir, const std::string& part, std::string& out);
