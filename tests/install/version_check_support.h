// The unit a package is checked against, inside a unit root: the vehicle's VIN,
// the ESN in the provisioning store and the version record directories.
#pragma once

#include <string>

#include "install/checks/version_inf.h"

namespace install_test {

enum class UnitEsn { kStored, kBlank, kUnreadable };

inline constexpr const char* kVehicleVin = "1HGCM82633A004352";
inline constexpr const char* kUnitEsn = "AB123456";

// Empties "/fs/rwdata/.Version/" and "/fs/rwdata/.Pending/", clears the table
// of installed records and sets the VIN; false when a directory can't be emptied.
bool ResetUnit(const std::string& vin = kVehicleVin);
// Lays out the provisioning store with the ESN, without one, or too small to read.
void SetUnitEsn(UnitEsn esn);
// A day relative to today as the date tool gives it (YYYY-MM-DD).
std::string Day(int offset);
// A record as the installation hands it to the check: its version-file name set.
OVRA_InfData PackageRecord(const std::string& qpn, const std::string& type);

}  // namespace install_test
