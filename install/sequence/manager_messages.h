// The install thread's answers to the update manager.
#pragma once

#include <cstdint>

#include "install/sequence/install_protocol.h"

// Sends an answer to "OvraMgrThread" from "InstallThread"; 0, or the failed send's status.
int OVRA_SendToManager(uint32_t command, uint32_t length = 0, const void* data = nullptr);
// Sends 1805 or 1808 with the error record.
int OVRA_SendErrorToManager(uint32_t command, uint32_t result, uint32_t phase, uint32_t thirdWord);
