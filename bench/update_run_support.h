// Pieces both end-to-end update benchmarks share: waiting for the unit's reboot
// request under the simulator, the tail of its log, and the host tools' floor
// of the work after the packages are in a cache (tar -xzf, openssl dgst).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/scenario.h"

namespace bench {

// The unit's reboot request after `mark`; nothing when the HMI is shown an
// error state first, the unit ends or `timeoutSeconds` pass (*failure says which).
std::optional<quarv_sim::SimMessage> WaitForRebootRequest(quarv_sim::Scenario* sim, uint64_t mark,
                                                          int timeoutSeconds, std::string* failure);

// The last `lines` lines of `log`.
std::string LogTail(const std::string& log, size_t lines);

// The regular files below `dir`, sorted.
std::vector<std::string> RegularFiles(const std::string& dir);

// tar -xzf of each archive into a folder of its name beside it (<dir>/<name>).
bool HostExtract(const std::vector<std::string>& archives, const std::string& dir,
                 const std::vector<std::string>& names);
// openssl dgst -sha256 of every file below each <dir>/<name>.
bool HostHash(const std::string& dir, const std::vector<std::string>& names);

}  // namespace bench
