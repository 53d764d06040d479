// Emptying a folder of the unit root between runs, keeping the folder itself
// (a mount point, or a folder a process holds open).
#pragma once

#include <string>

namespace quarv_sim {

// Removes everything in `dir` except the entry named `keepName` (none when
// empty). False with *error on the first failure.
bool EmptyFolder(const std::string& dir, const std::string& keepName, std::string* error);

}  // namespace quarv_sim
