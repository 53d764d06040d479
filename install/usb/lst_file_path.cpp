/*
 * Stores the manifest path in a fixed-size buffer, with null becoming the empty path.
 */
#include "install/usb/lst_file_path.h"

#include "platform/bounded_copy.h"

char lst_filepath[kOvraLstFilePathLen] = {};

void OVRA_SetLstFilePath(const char* path) {
    qel::CopyBounded(lst_filepath, path != nullptr ? path : "");
}
