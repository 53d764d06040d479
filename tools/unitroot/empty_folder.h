// Emptying a folder of the unit root as a power cycle or a fresh run does,
// keeping the folder itself (a mount point, or a folder a process holds open).
#pragma once

#include <string>

namespace unitroot {

// Removes everything in `dir` except the entry named `keepName` (none when
// empty). Host folders bound into the root below `dir` (the source and build
// trees may live under the host's /tmp) are left alone, and so are the folders
// holding them. False with *error when something else could not be removed.
bool EmptyFolder(const std::string& dir, const std::string& keepName, std::string* error);

// True when `path` is a host folder bound into the root, or holds one.
bool HoldsBoundFolder(const std::string& path);

}  // namespace unitroot
