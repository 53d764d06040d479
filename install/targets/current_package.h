// The package the per-package installation is at (InstallerData's package index).
#pragma once

#include <string>

class OVRA_InfData;

// Its version record; null when the index is outside the tables or none was read.
OVRA_InfData* OVRA_CurrentPackageRecord();
// Path of its archive in the cache; empty when the index is outside the tables.
std::string OVRA_CurrentPackageArchive();
