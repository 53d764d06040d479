// Shared services of the frame that the manager calls. The cache clean-ups
// are not on this branch yet: they are declared here with the names and
// signatures the frame gives them.
#pragma once

#include "frame/ovra_config.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_small_services.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_version_records.h"

// Clean-up when a cloud or phone-link update gives way to USB; 0 or -2.
int OVRA_BRELK_to_USB_ClearCache();
// Clears both caches and removes both cache directories; 0 or -2.
int OVRA_MasterReset_ClearCache();
// Removes the consumer update's intermediate files.
void ovra_clear_cu_cachedata_while_autoupdateoff();
