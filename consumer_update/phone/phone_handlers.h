// The main thread's handlers of the phone-link service, of the release and
// drop of parked replies and of the download-pause timer. Each takes the main
// thread's handle and returns the framework status.
#pragma once

#include "platform/qel_types.h"

// Attaches the tables of the sources "TethraService" (184, 185, 186, 163; they
// join the version query of the same source) and "TIMER" (38917); the first
// failing status, else 0. 159 and 161 are rows of the main thread's own table.
eQelStatus OVRA_AttachPhoneLinkTables(void* app);

// 184: the application id is kept and the manager hears of the medium (1801).
eQelStatus OVRA_Tethra_Connected(void* app);
// "TethraSrv/OnAppUnregistered": for the connected application 1802 to the
// manager and, once that is sent, 1831 to the install thread.
eQelStatus ovra_tethra_disconnected(void* app);
// 185: a cloud reply goes to the consumer-update thread (38915), one at a
// time; later ones are parked.
eQelStatus OVRA_KEPA_RETRV_LUMOP(void* app);   // 159: the oldest parked reply again; -2
eQelStatus OVRA_KEPA_Clear_defrdQ(void* app);  // 161: every parked reply dropped; -2
eQelStatus OVRA_Tethra_LUMO_PktAvailable(void* app);
// 186: the download counters follow the chunk, the install thread hears (1828).
eQelStatus OVRA_Tethra_BinaryPackageAvilable(void* app);
// 163: a paused download ends the wait for the pause (1830 {0}).
eQelStatus OVRA_Tethra_DownloadPauseRes(void* app);
// 38917 from "TIMER": the phone did not answer the pause in time (1830 {1}).
eQelStatus OVRA_Tethra_DownloadPauseTimeout(void* app);
