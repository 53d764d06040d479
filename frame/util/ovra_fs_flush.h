// The two flushes of all file systems that follow every change the utility
// library makes: the unit's file systems write back lazily, and a power cut right
// after a change must not lose it.
#pragma once

void OVRA_FlushFileSystems();
