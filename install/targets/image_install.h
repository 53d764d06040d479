// Installation of image packages (maps, voice and music data) into the image store.
#pragma once

class OVRA_Installer;

// Installs the package at InstallerData's package index by its Type: a map as a
// background map update (first or second part), Gracenotes and Voice in one step.
// 0, MEM_NOSPACE_TO_EXTRACT, SIGN_HASH_VALUE_MISMATCH, SCRIPT_INSTALL_ERROR,
// USB_LOST_IN_INSTALL or OVRA_ERROR.
int OVRA_Install_Images(OVRA_Installer* installer);
