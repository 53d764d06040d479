// What the manager calls of the installation engine, the consumer update and
// the vehicle data. Until those subsystems are part of the program the
// definitions in pending_neighbours.cpp stand in: each logs that the service
// is not available yet; the subsystem that provides it removes its entry there.
#pragma once

#include <cstdint>

#include "platform/kx_file_copier.h"

// Vehicle data: stops the NAND write patrol and waits for its end.
int StopWritePatrolThread();
// Consumer update: the running HTTP transfer aborts at its next write.
int StopDownload();
// Consumer update: application id of the connected phone-link application.
extern uint32_t OvraAppID;
// Installation engine: the package copier shared with the manager, so that
// an emergency call can end a running copy.
extern KXFileCopier g_Copy_Cache_KXFileCopier;
// Installation engine: the system has entered VHM mode (InstallerData::s_inVHMInstaller).
bool OVRA_Installer_InVHMMode();
void OVRA_Installer_SetInVHMMode();
// Installation engine: the running installation is silent (InstallerData's silent option).
bool OVRA_Installer_IsSilent();
