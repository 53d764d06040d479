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

