// The version check of a package against this unit: installed versions, VIN,
// ESN, validity window, save location.
#pragma once

#include <cstdint>
#include <string>

#include "install/checks/version_inf.h"

// 1 for the utility types "Utility" and "PopUpUtility", else 0.
int Is_UtilityType(const OVRA_InfData& record);

// 0 when today (the system date) lies in the record's window, both days
// included, or when either window date is empty; -2 otherwise, also for a
// date that is not a valid YYYY-MM-DD day and for an unreadable system date.
int OVRA_check_if_date_in_range(const OVRA_InfData& record);

// Accepts or refuses the package at `index` (0..9) of the manifest section:
// 0 accepted (the record's save-location kind set), VER_VIN_MISMATCH,
// VER_ESN_MISMATCH, VER_TIME_LIMIT_EXCEED, or OVRA_ERROR when its version is
// already installed (already-installed flag at `index` set), when it names no
// save location, or when its version-file name is not a plain file name.
int OVRA_CompareVersion_QPN(OVRA_InfData& record, uint32_t index);
