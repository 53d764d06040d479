// Services of subsystems that are not part of the program yet. Each one is
// called by the frame, logs that the service is not available yet and fails;
// the subsystem that provides it takes its definition out of
// pending_services.cpp when it lands.
//
//   vehicle data:   OVRA_Handle_ReqstDil, OVRA_SendDILRequst
#pragma once

#include <cstdint>

#include "platform/qel_types.h"

// Body of the plain thread "OvraDILReqHandlerThread".
void* OVRA_Handle_ReqstDil(void* arg);
// Asks the DIL request thread for a vehicle interrogator log; 0 when sent, else -2.
int OVRA_SendDILRequst(uint32_t source);

// Start and stop callbacks of "OvraMgrThread".
eQelStatus OvraMgrOnStart(void* handle);
eQelStatus OvraMgrOnStop(void* handle);
