// Shared services of the frame and its utility library that the manager calls
// and that are not on this branch yet. Declarations only, with the names and
// signatures the frame gives them.
#pragma once

#include <cstdint>
#include <string>

#include "frame/ovra_config.h"   // OVRA_ConfigInForce
#include "frame/ovra_persist.h"  // OVRA_Write_ImmPersist
#include "frame/ovra_small_services.h"  // OVRA_Check8GBAutoTrigger

// Files and directories: 0 success, -2 failure.
int OVRA_IsFilePresent(const char* path);
int OVRA_RemoveFile(const char* path);
int OVRA_RenameFile(const char* from, const char* to);
int OVRA_Remove_Files(const char* path);
int GetFileWithExtension(const std::string& dir, const std::string& part, std::string& out);

// Commands made of fixed text only; 0 when the command exited with 0, else -2.
int OVRA_ExecuteShellCommand(const char* command);

// Cache clean-ups.
int OVRA_BRELK_to_USB_ClearCache();
int OVRA_MasterReset_ClearCache();
void ovra_clear_cu_cachedata_while_autoupdateoff();

// Installed version records.
std::string OVRA_Get_Inf_Data(const char* type, uint32_t tag);
int Get_QPN_OS_Ver_App();
extern char APP_QPN[25];
extern char APP_OS_VERSION[25];
