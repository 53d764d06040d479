// What the USB installer reads of a package still on the stick: its signed
// version file, and whether it installs from there instead of the cache.
#pragma once

#include <string>

class OVRA_InfData;
class OVRA_Installer;

// Extracts, verifies and parses the version file of the package at `source` into
// `record`: 0, UNSIGN_ERROR (17) when it could not be extracted, the unwrap's code,
// VER_UNABLE_TO_FIND_VER_FILE (10), or the parser's code.
int OVRA_ReadStickVersionFile(OVRA_Installer* installer, const std::string& source,
                              OVRA_InfData& record);

// Map and navigation-voice packages are installed from the stick, never copied.
bool OVRA_InstallsFromStick(const OVRA_InfData& record);

// Points package `index` at its file on the stick and records it as copied.
void OVRA_MarkInstallFromStick(int index);
