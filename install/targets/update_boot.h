// The platform tool that writes the boot loader and the operating-system image
// of the passive slot: "update_boot -i <QNX-IFS> -m <MLO>", which prints its
// result as a decimal number.
#pragma once

#include <string>

// The value update_boot printed: leading blanks skipped, then a decimal number;
// -1 when the text holds no number (so printing nothing is no success).
int OVRA_ParseUpdateBootOutput(const std::string& output);

// Runs the tool from an argument vector; 0 only when it exited with status 0
// and printed 0, else the printed value or -1.
int OVRA_RunUpdateBoot(const std::string& ifs, const std::string& mlo);
