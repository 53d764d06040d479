// The manifest step of an installation: parse the installer's LST, select the section
// to install, check it against the unit and build each package's paths; and the
// roll-back of a failed transaction phase.
#pragma once

#include <string>

class OVRA_Installer;

// 0 when the manifest was parsed, a section selected and every check passed; else the
// first failure: the installer's manifest-path result, or ParseManifestfile's.
int OVRA_ParseLSTFile(OVRA_Installer* installer);

// Parses the LST at `path` into the installation record's manifest object and selects
// its section. 0; the reader's 2, 4 or 35; LST_ERR_NO_APPROPRIATE_SECTION;
// LST_ERR_NO_OPEN1_PARAM; LST_ERR_MALICIOUS_CHAR (a package path that would leave the
// stick or the cache); VER_ESN_MISMATCH; VER_VIN_MISMATCH (the last failed check wins).
int ParseManifestfile(OVRA_Installer* installer, const std::string& path);

// After a failed transaction phase: removes the cache's manifests and transaction files
// and gives the persisted directive's ".old" copy its manifest name back.
void ovra_handle_install_failure_if_trans();
