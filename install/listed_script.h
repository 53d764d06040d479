// Package scripts run by the application and image installations.
#pragma once

#include <cstdint>

#include "install/version_inf.h"

class OVRA_Installer;

// Script kinds.
enum : int { OVRA_PRE_SCRIPT = 0, OVRA_POST_SCRIPT = 1 };

// Runs the pre- or post-script of the package at `index` from `dir` once the
// hash-checked file list names it; an unlisted script is refused. 0 or
// SCRIPT_INSTALL_ERROR.
int OVRA_RunListedScript(OVRA_Installer* installer, const OVRA_InfData& record, const char* dir,
                         int kind, uint32_t index);
