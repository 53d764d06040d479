// What the frame calls of other subsystems: the DIL request of the vehicle
// data (requesters of a log) and the callbacks of "OvraMgrThread".
#pragma once

#include <cstdint>

#include "platform/qel_types.h"
#include "vehicle_data/dil/dil_request.h"

// Start and stop callbacks of "OvraMgrThread".
eQelStatus OvraMgrOnStart(void* handle);
eQelStatus OvraMgrOnStop(void* handle);
