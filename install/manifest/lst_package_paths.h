// The per-package paths and names of the selected section, by the route of its
// update type's packages.
#pragma once

class OVRA_Installer;

// Builds the source path, cache path and name of every package of the selected section.
// 0, or LST_ERR_MALICIOUS_CHAR when a package's paths would leave their directory (that
// package's paths are then left empty).
int OVRA_ManipulateStrings(OVRA_Installer* installer);
