// The download phase: the manifest parsed once, revoked packages marked, space
// checked, then the copy or download through the installer; each step's progress
// persisted so that a power cut does not repeat finished work.
#pragma once

#include <cstdint>

class OVRA_Installer;

// Parses the manifest, applies the revoke lists, then checks space (resume
// false) or points the packages at their earlier copies (resume true); 0 or an
// installer result code.
int ovra_instlprocess_pre_installation(OVRA_Installer* installer, bool resume);
// Before an installation from the cache: the install session's finished flag
// and the wake-up flag cleared, then the pre-installation (the manifest parsed
// again when an earlier ignition cycle began the installation); its result.
int OVRA_PreInstallFromCache(OVRA_Installer* installer, bool resume);
// Answers the download request from the pre-installation's result (1810, 1817,
// 1805, 1827 or 1804) and starts the copy or download.
int ovra_handle_pre_installation_errors(OVRA_Installer* installer, int result,
                                        uint32_t packageKind);

// Reports the copy's or download's result to the manager (1804 or 1805) and keeps
// the records: a failure abandons a transaction and, except in a USB update, a
// missing package file sends the next request back to the manifest.
void HandleDownloadErrors(OVRA_Installer* installer, int result);

// Forgets what one update decided for itself (the resource release answered, the
// utility marks), at the start of each new update.
void OVRA_ResetPerUpdateState(OVRA_Installer* installer);
