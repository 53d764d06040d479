// The version record an installed package leaves under "/fs/rwdata/.Version/"
// or "/fs/rwdata/.Pending/".
#pragma once

#include "install/checks/version_inf.h"

// Files the version record of an installed package: its verified Version.inf
// text is written under its version-file name into "/fs/rwdata/.Version/" for a
// type containing "Utility" (the records of earlier packages of that type removed
// first), else into "/fs/rwdata/.Pending/" to wait for activation. 0, or -2.
int OVRA_SetVerInfo_QPN(const OVRA_InfData& record);
