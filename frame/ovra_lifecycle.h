// Initialisation and wake-up of the main thread "USBUPDT_MID".
#pragma once

#include <pthread.h>

#include <cstdint>

#include "frame/ovra_records.h"
#include "platform/qel_lifecycle.h"

extern uint8_t g_wakealreadyrecieved;  // "OvraMgrThread" has been started
extern void* recvMsg_dil;              // start argument of the DIL request thread
extern pthread_t gthrdInterrogator;
extern pthread_t gthrdBGWorker;
extern void* g_hThreadHandle;  // "OvraMgrThread"

eQelStatus PMCurrentState(void* h);
// Starts what the first normal wake-up starts.
void InitializeAtWakeUp(void* h);
// Opens the destination table, tells the power manager wake-up is complete and
// starts "OvraMgrThread"; 0, 2 for a null handle, -2.
int Ovra_Mgr_Initialization(OvraPersistentObjects* objects, void* h);
void OVRA_StartWorkerThreads();
