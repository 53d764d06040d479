// Empties a directory in the process itself, without a shell or the remove tool.
//
// Entries are removed depth first; symbolic links are removed, never followed, so nothing
// outside the directory is touched. The directory itself stays. Removal goes on past an
// entry that cannot be removed and reports the failure at the end.
#pragma once

// Maximum depth of sub-directories below the emptied directory; deeper trees fail.
constexpr int kUtilityDeleteMaxDepth = 256;

// Removes every entry of the directory `path`, hidden ones included.
// 0 when the directory is empty afterwards; -1 when path is not a directory or an entry
// could not be removed (errno tells the last reason).
int UtilityDeleteFiles(const char* path);

// The same, but entries of `path` itself whose names begin with "." stay (as with a
// shell's "*"); inside removed sub-directories everything goes.
int UtilityDeleteVisibleFiles(const char* path);
