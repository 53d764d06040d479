// "InstallThread": the framework's start and stop callbacks of the thread that
// runs every copy, download and installation.
#pragma once

#include "platform/qel_types.h"

// Makes the thread's InstallerManager and attaches its three handler tables.
eQelStatus Ovra_InstallOnStart(void* handle);
eQelStatus Ovra_InstallOnStop(void* handle);
