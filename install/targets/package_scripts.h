// The pre- and post-scripts a package's Version.inf names, and the utility
// packages that exist only to run them ("/tmp/" is their extraction area).
#pragma once

#include <cstdint>

class OVRA_Installer;

// Script kinds.
enum : int { OVRA_PRE_SCRIPT = 0, OVRA_POST_SCRIPT = 1 };

// Runs the pre- or post-script of the package at `index` from `directory` (ending
// in "/") with the stick's mount point as its one argument, without a shell. Only a
// script among the package's hash-checked listed files, named inside the directory,
// is run. After the post-script of a package that is no utility the directory is
// emptied, whatever the script gave. 0 or SCRIPT_INSTALL_ERROR.
int ExecuteScript(OVRA_Installer* installer, const char* directory, int kind, uint32_t index);

// Extracts the utility package at `index` into "/tmp/" after its ESN, version and
// space checks, verifies its files and runs its script of `kind`: 0,
// VER_ESN_MISMATCH, MEM_NOSPACE_TO_EXTRACT, SIGN_HASH_VALUE_MISMATCH,
// SCRIPT_INSTALL_ERROR or the version check's code.
int OVRA_Process_Utility(OVRA_Installer* installer, uint32_t index, int kind);

// Run the pre-scripts (before the first package) or the post-scripts (after the
// last) of the selected section's utility packages. OVRA_ERROR for a section
// without packages, the first failure of a package, else 0.
int OVRA_PreProcessingScript_Utility(OVRA_Installer* installer);
int OVRA_PostProcessingScript_Utility(OVRA_Installer* installer);
