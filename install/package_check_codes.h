// Result codes of the package checks (Version.inf parsing, version check against
// the unit, hashes, signed version files): part of the installer's one list; the
// installation passes them on unchanged.
#pragma once

#include "install/installer_result.h"
