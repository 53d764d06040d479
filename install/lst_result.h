// Result codes of the LST manifest reader: part of the installer's one list.
#pragma once

#include "install/installer_result.h"
