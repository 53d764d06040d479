// Extraction of package archives (gzip-compressed tar) with the tar tool, always
// from an argument vector, in one pass in which tar only gets members that passed
// the archive gate: the only ways in which the installation reads a package.
#pragma once

#include <string>

class OVRA_Installer;

// Extracts the whole archive into the existing directory `dir`: 0, or
// PKG_UNTAR_FAILURE (emergency call active, no such directory, a refused member,
// gzip or tar failed; then what the extraction wrote is removed again).
// `installer` is the running installation (not used).
int OVRA_Untar_Files(OVRA_Installer* installer, const char* archive, const char* dir);

// Extracts the first occurrence of one member (a regular file with a safe name)
// into `dir`; 0 or -2. Members after it are not read.
int OVRA_Untar_Member(const std::string& archive, const std::string& dir,
                      const std::string& member);
