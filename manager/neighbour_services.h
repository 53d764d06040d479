// What the manager calls of the installation engine, the consumer update and
// the vehicle data.
#pragma once

#include <cstdint>

#include "consumer_update/http/download_stop.h"  // StopDownload, the pause of a Wi-Fi download
#include "consumer_update/phone/phone_link.h"    // OvraAppID, the pause of a phone-link download
#include "install/sequence/installer.h"
#include "install/sequence/package_copier.h"

// Vehicle data: stops the NAND write patrol and waits for its end.
// Installation engine (install/sequence/): the shared package copier
// g_Copy_Cache_KXFileCopier, the VHM flag and the silent option.
