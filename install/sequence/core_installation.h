// The core installation: the packages installed one by one, then the records
// that must survive the reboot (sessions, install flag, consumed directive).
#pragma once

class OVRA_Installer;

// 0 success, POPUP_UTILITY_IN_VHM (paused, no record touched), or the
// installation's failure code.
int ovra_instlprocess_core_installation(OVRA_Installer* installer);
