/*
 * Asks the kernel to write back every file system, four ::sync() calls in the Twice form.
 */
#include "frame/util/ovra_fs_flush.h"

#include <unistd.h>

void OVRA_FlushFileSystems() {
    ::sync();
    ::sync();
}

void OVRA_FlushFileSystemsTwice() {
    OVRA_FlushFileSystems();
    OVRA_FlushFileSystems();
}
