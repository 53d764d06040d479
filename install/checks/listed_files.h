// Which files of a package the installation may execute or write to a partition:
// only those its signed version record lists with a hash, after the hash check.
#pragma once

#include <string>

#include "install/checks/version_inf.h"

// True when `name` is one of the record's listed files and has a stored hash.
// Used after Verify_HashValue passed for the directory, so the file also matches it.
bool OVRA_IsListedFile(const OVRA_InfData& record, const std::string& name);
