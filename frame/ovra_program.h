// The process's start-up on its only thread, then the framework dispatcher.
#pragma once

// Log zones, globals, configuration, cache directories, the settling of an
// image update, version records and partitions; then the dispatcher runs as
// "USBUPDT_MID" until the process is asked to end. Always 0.
int OVRA_ProgramMain(int argc, char** argv);
// The steps before the dispatcher (program entry's own work).
void OVRA_PrepareStartUp();
