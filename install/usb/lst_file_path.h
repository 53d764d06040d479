// The manifest found on the stick by this run of the USB update.
#pragma once

#include <cstddef>

inline constexpr size_t kOvraLstFilePathLen = 1024;

// Path of the LST found on the stick; empty until this run's USB installer finds
// one. The post-installation renames it when the section asks to and empties it.
extern char lst_filepath[kOvraLstFilePathLen];

// Bounded copy of the path found (null empties it).
void OVRA_SetLstFilePath(const char* path);
