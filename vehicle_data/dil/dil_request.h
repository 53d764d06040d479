// How requesters reach the DIL request thread, and the thread itself.
#pragma once

#include <cstdint>

// Queues a DIL request for `source` (0 to 4; any other value is taken as 0):
// 0 when OVRA_DIL_REQ reached the thread's queue, else -2.
int OVRA_SendDILRequst(uint32_t source);

// Body of the plain thread "OvraDILReqHandlerThread"; never returns. Its
// argument is not read.
void* OVRA_Handle_ReqstDil(void* arg);
