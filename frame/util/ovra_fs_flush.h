// The two flushes of all file systems that follow every change the utility
// library makes: the unit's file systems write back lazily, and a power cut right
// after a change must not lose it.
#pragma once

void OVRA_FlushFileSystems();

// The two flushes that follow a change: what the unit's own writes need before
// a step that relies on them is recorded as done.
void OVRA_FlushFileSystemsTwice();
