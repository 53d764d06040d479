// Everything the system uses of the application framework.
#pragma once

#include "platform/cmutex.h"
#include "platform/kxlog.h"
#include "platform/mc_queue.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_hsm.h"
#include "platform/qel_lifecycle.h"
#include "platform/qel_types.h"
#include "platform/qel_version.h"
