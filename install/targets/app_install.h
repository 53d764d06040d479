// Installation of an application package onto the passive application
// partition, and the toggles that make new partitions and images active at the
// next start.
#pragma once

class OVRA_Installer;

// Members of an application package (relative to its extraction directory).
inline constexpr const char* OVRA_APP_ARCHIVE = "apps.tar.gz";
inline constexpr const char* OVRA_APP_IFS = "QNX-IFS";
inline constexpr const char* OVRA_APP_MLO = "MLO";

// Installs the package at InstallerData's package index: 0, MEM_NOSPACE_TO_EXTRACT,
// SIGN_HASH_VALUE_MISMATCH, PKG_UNTAR_FAILURE, SCRIPT_INSTALL_ERROR or OVRA_ERROR.
int OVRA_Install_Apps(OVRA_Installer* installer);

// Swaps the application and operating-system partitions for the next start and
// sets the image-update flag; 0 or -2 (the flag is not written when the swap fails).
int OVRA_Toggle_Apps();
// Sets the image-update flag; 0 or -2.
int OVRA_Toggle_Image();
