// The copier of the packages into the install cache.
#pragma once

#include "platform/kx_file_copier.h"

// The package copier of the installation, shared with the manager so that an
// emergency call can stop a running copy.
extern KXFileCopier g_Copy_Cache_KXFileCopier;
// Copies a package with the shared copier; 0, or -2 (also for a stopped copy).
int OVRA_CopyLargeFile(const char* source, const char* destination);
