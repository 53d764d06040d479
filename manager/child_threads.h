// Start and stop callbacks of the six child threads of "OvraMgrThread".
// The two USB watchers belong to the manager; the install thread and the three
// consumer-update threads belong to the installation engine and the consumer
// update.
#pragma once

#include "install/sequence/install_thread.h"
#include "platform/qel_types.h"

eQelStatus InsertUsbThreadOnStart(void* handle);
eQelStatus InsertUsbThreadOnStop(void* handle);
eQelStatus RemoveUsbThreadOnStart(void* handle);
eQelStatus RemoveUsbThreadOnStop(void* handle);
eQelStatus Ovra_WifiConUpdateOnStart(void* handle);
eQelStatus Ovra_WifiConUpdateOnStop(void* handle);
eQelStatus Ovra_TethraUpdateOnStart(void* handle);
eQelStatus Ovra_TethraUpdateOnStop(void* handle);
eQelStatus Ovra_WifiProvisioningOnStart(void* handle);
eQelStatus Ovra_WifiProvisioningOnStop(void* handle);
