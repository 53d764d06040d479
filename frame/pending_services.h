// Services of subsystems that are not part of the program yet. Each one is
// called by the frame, logs that the service is not available yet and fails;
// the subsystem that provides it takes its definition out of
// pending_services.cpp when it lands.
//
//   vehicle data:   OVRA_background_worker
#pragma once

#include <cstdint>

#include "platform/qel_types.h"
#include "vehicle_data/dil/dil_request.h"

// Body of the plain thread "OVRA Background thread".
void* OVRA_background_worker(void* arg);

// Start and stop callbacks of "OvraMgrThread".
eQelStatus OvraMgrOnStart(void* handle);
eQelStatus OvraMgrOnStop(void* handle);
