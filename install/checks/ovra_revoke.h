// Revoke lists: packages that must never be copied, downloaded or installed again.
#pragma once

#include <string>
#include <vector>

class OVRA_Installer;

inline constexpr const char* OVRA_REVOKE_FILE_SYSTEM = "/fs/mp/etc/Ovra_Revoke.txt";
inline constexpr const char* OVRA_REVOKE_FILE_DATA = "/fs/rwdata/.Revoke/Ovra_Revoke.txt";

// Rebuilds the revoked flags of the installation record for the selected section from
// both revoke files; always 0.
int OVRA_Revoke(OVRA_Installer* installer);

// The names of both revoke files, each once.
std::vector<std::string> OVRA_ReadRevokeLists(OVRA_Installer* installer);
// True when a revoke file names the signed part number itself: the package
// file's name is chosen by the manifest, its part number is not.
bool OVRA_IsPartNumberRevoked(OVRA_Installer* installer, const std::string& partNumber);

// Appends the names of the revoke file at `path` that `list` does not hold yet.
void OVRA_ParseRevokeList(OVRA_Installer* installer, std::vector<std::string>& list,
                          const char* path);
