// The end of an installation attempt: progress reset, install cache emptied and,
// after a success, the HMI told, the manifest renamed and the reboot requested.
#pragma once

#include <cstdint>

// To the HMI: the installation is complete {u32 1 map or automatic transaction, else 0}.
inline constexpr uint32_t OVRA_MSG_INSTALLATION_COMPLETED = 180;
