// The steps of the installation sequence that the install thread's handlers run:
// the download phase, version validation, the core installation and the
// post-installation. Results are installer result codes (0 success).
#pragma once

#include <cstdint>

class OVRA_Installer;

// Parses the manifest, applies the revoke lists, then checks space (resume
// false) or points the packages at their earlier copies (resume true).
int ovra_instlprocess_pre_installation(OVRA_Installer* installer, bool resume);
// Answers the download request from the pre-installation's result (1810, 1817,
// 1805, 1827 or 1804) and starts the copy or download.
int ovra_handle_pre_installation_errors(OVRA_Installer* installer, int result,
                                        uint32_t packageKind);
// Extracts, verifies and parses each cached package's signed version file.
int ovra_instlprocess_valdiate_version(OVRA_Installer* installer);
// Installs the packages of the selected section and settles the transaction.
int ovra_instlprocess_core_installation(OVRA_Installer* installer);
// Resets the progress and tells the HMI, renames the manifest, asks for the reboot.
int ovra_instlprocess_post_installation(OVRA_Installer* installer, int result);
