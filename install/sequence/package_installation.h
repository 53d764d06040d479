// Installation of the selected section's packages one by one, and the toggles
// that make the new application partition and images active at the next start.
#pragma once

#include <cstdint>

class OVRA_Installer;

// To the HMI: installation progress {u8 package number from 1; u8 package count; 200 zero}.
inline constexpr uint32_t OVRA_MSG_INSTALL_PROGRESS = 182;
// To the Wi-Fi service: a package was installed / failed (no body).
inline constexpr uint32_t OVRA_WIFI_PKG_INSTALLED = 8213;
inline constexpr uint32_t OVRA_WIFI_PKG_INSTALL_FAILED = 8214;

inline constexpr uint32_t kOvraUpdateStatusLen = 202;
// The body of 182; zero apart from the two counters.
extern uint8_t t_UpdateStatus[kOvraUpdateStatusLen];
// Tells the HMI that package `number` (from 1) of `count` is being worked on; the send's status.
int OVRA_SendInstallProgress(int number, int count);

// 0, PKG_REVOKED, PKG_DWNLD_PKG_NOT_FOUND, VER_ESN_MISMATCH, INSTALL_ERROR,
// POPUP_UTILITY_IN_VHM, or the failing script's, version check's or package
// installation's code.
int OVRA_Install_QPN(OVRA_Installer* installer);
