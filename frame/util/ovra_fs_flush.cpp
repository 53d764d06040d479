#include "frame/util/ovra_fs_flush.h"

#include <unistd.h>

void OVRA_FlushFileSystems() {
    ::sync();
    ::sync();
}
