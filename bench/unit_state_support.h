// The unit's state inside the unit root (file systems, flash partitions,
// platform records), saved once and put back before each run, so that every
// update of a benchmark starts from the same unit.
#pragma once

#include <string>

namespace bench {

class UnitState {
  public:
    // Saves the state into `folder` (inside the root's /tmp). False with *error.
    bool Save(const std::string& folder, std::string* error);
    // Puts the saved state back and empties the unit's /tmp (but `keepInTmp`)
    // and its log. The unit must not run. False with *error.
    bool Restore(const std::string& keepInTmp, std::string* error) const;

  private:
    std::string folder_;
};

}  // namespace bench
